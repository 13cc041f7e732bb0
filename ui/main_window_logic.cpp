// The main window's logic over the catalogue, the date texts and the shared
// export commands.
#include "ui/main_window_logic.h"

#include <chrono>

#include "catalog/date_text.h"
#include "common/platform.h"
#include "export/export_commands.h"
#include "export/task_list.h"
#include "storage/record_format.h"
#include "ui/dialog_templates.h"

namespace {

constexpr int detail_controls[] = {
    id_element_list,  id_auto_start_date, id_auto_start_time,
    id_auto_end_date, id_auto_end_time,   id_auto_range_label,
};

}  // namespace

std::span<const int> file_detail_controls() {
    return detail_controls;
}

std::vector<element_row> element_rows_for_file(const std::string& file_name) {
    std::vector<element_row> rows;
    for (const auto& storage : record_catalog) {
        if (storage->file_name != file_name) {
            continue;
        }
        const auto it = storage->time_elements.find(main_stream_id);
        if (it == storage->time_elements.end()) {
            return rows;
        }
        rows.reserve(it->second.size());
        for (const time_element& element : it->second) {
            rows.push_back({format_pts_text(element.start), format_pts_text(element.end),
                            duration_text(element.start, element.end),
                            std::to_string(element.tag)});
        }
        return rows;
    }
    return rows;
}

auto_export_fill fill_from_element(const std::string& start_cell, const std::string& end_cell) {
    auto_export_fill fill;
    const int64_t start_seconds = parse_time_text(start_cell);
    split_date_text(start_cell, fill.start_date, fill.start_time);
    const int64_t end_seconds = parse_time_text(end_cell);
    split_date_text(end_cell, fill.end_date, fill.end_time);
    fill.range_label = range_label(start_seconds, end_seconds);
    return fill;
}

void open_record_dir(const std::filesystem::path& dir, record_dir_view* view) {
    reset_task_list();
    if (view != nullptr) {
        for (const int id : file_detail_controls()) {
            view->clear_control(id);
        }
    }
    std::vector<std::string> names;
    std::vector<std::filesystem::path> paths;
    scan_record_dir(dir, names, paths);
    load_record_catalog(names, paths, view);
}

std::string self_export_caption(uint64_t at_pts) {
    return "self export (" + zone_label(at_pts) + ")";
}

std::string self_export_caption() {
    using namespace std::chrono;
    return self_export_caption(static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()));
}

std::string run_range_export(const std::string& out_dir, const range_edits& edits) {
    return fill_range_task(platform::text_path(out_dir), edits.file_name, edits.start_date,
                           edits.start_time, edits.end_date, edits.end_time);
}

std::string run_export_all(const std::string& out_dir, const std::vector<bool>& checked) {
    return fill_export_all_tasks(platform::text_path(out_dir), checked);
}

void release_application_state() {
    clear_tasks();
    export_tasks.current = -1;
    clear_record_catalog();
}
