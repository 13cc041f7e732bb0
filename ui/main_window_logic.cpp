// The main window's logic over the catalogue, the date texts and the shared
// export commands.
#include "ui/main_window_logic.h"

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

// Passes a load's rows on and has the window drawn with them every
// rows_shown_every (from the first row on) and at the end.
class rows_as_they_come : public catalog_view {
  public:
    explicit rows_as_they_come(record_dir_view& view) : view_(view) {}
    ~rows_as_they_come() override { view_.show_rows_so_far(); }
    rows_as_they_come(const rows_as_they_come&) = delete;
    rows_as_they_come& operator=(const rows_as_they_come&) = delete;

    void clear_rows() override { view_.clear_rows(); }
    void add_row(const catalog_row& row) override {
        view_.add_row(row);
        const auto now = std::chrono::steady_clock::now();
        if (!shown_ || now - last_shown_ >= rows_shown_every) {
            view_.show_rows_so_far();
            shown_ = true;
            last_shown_ = now;
        }
    }
    void leave_out(const left_out_file& file) override { view_.leave_out(file); }

  private:
    record_dir_view& view_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_shown_;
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
    if (view == nullptr) {
        load_record_catalog(names, paths, nullptr);
        return;
    }
    rows_as_they_come rows(*view);
    load_record_catalog(names, paths, &rows);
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
