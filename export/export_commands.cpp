// Filling the task list for the range export and export all commands.
#include "export/export_commands.h"

#include <cstdint>
#include <memory>
#include <set>

#include "catalog/date_text.h"
#include "catalog/record_catalog.h"
#include "common/platform.h"
#include "export/output_file.h"
#include "export/task_list.h"

namespace {

// The recorder's pts of a parsed text's seconds; false for 0 (invalid)
// and for a pts that does not exist.
bool text_pts(int64_t seconds, uint64_t& pts) {
    return seconds > 0 && seconds <= INT64_MAX / 1000 && recorder_pts_of(seconds * 1000, pts);
}

// The date checks of a range export, in the main window's order, on a
// start and an end text (the date of one missing: *_missing) read by
// parse. The texts are true time; the range is on the recorder's clock.
std::string check_range(bool start_missing, const std::string& start_text, bool end_missing,
                        const std::string& end_text,
                        int64_t (*parse)(const std::string&, std::string*), uint64_t& start_pts,
                        uint64_t& end_pts) {
    std::string fault;
    const auto invalid = [&fault](const char* text) {
        return fault.empty() ? std::string(text) : std::string(text) + ": " + fault;
    };
    if (start_missing)
        return "Error: start date invalid";
    const int64_t start_seconds = parse(start_text, &fault);
    if (!text_pts(start_seconds, start_pts))
        return invalid("Error: start date or time invalid");
    if (end_missing)
        return "Error: end date invalid";
    const int64_t end_seconds = parse(end_text, &fault);
    if (!text_pts(end_seconds, end_pts))
        return invalid("Error: end date or time invalid");
    if (start_seconds >= end_seconds)
        return "Error: start >= end, invalid";
    return "";
}

// The main window's edits, each date joined with its time.
std::string parse_range(const std::string& start_date, const std::string& start_time,
                        const std::string& end_date, const std::string& end_time,
                        uint64_t& start_pts, uint64_t& end_pts) {
    return check_range(start_date.empty(), join_date_time(start_date, start_time), end_date.empty(),
                       join_date_time(end_date, end_time), parse_time_text, start_pts, end_pts);
}

// The command line's whole texts, read by parse_instant_text.
std::string parse_instant_range(const std::string& start_text, const std::string& end_text,
                                uint64_t& start_pts, uint64_t& end_pts) {
    return check_range(start_text.empty(), start_text, end_text.empty(), end_text,
                       parse_instant_text, start_pts, end_pts);
}

void add_range_task(const std::filesystem::path& out_path, const std::string& out_name,
                    uint64_t start_pts, uint64_t end_pts) {
    auto task = std::make_unique<export_task>();
    task->start_pts = start_pts;
    task->cur_pts = task->start_pts;
    task->end_pts = end_pts;
    task->out_path = out_path;
    task->out_name = out_name;
    add_task(std::move(task));
    export_tasks.current = 0;
}

}  // namespace

void reset_task_list() {
    clear_tasks();
    export_tasks.current = -1;
    export_tasks.completed = false;
    export_tasks.paused = false;
}

std::filesystem::path join_out_path(const std::filesystem::path& out_dir,
                                    const std::string& file_name) {
    // Appended as text: operator/ would drop the directory for a name that
    // looks absolute, and the name is to be taken exactly as typed.
    std::filesystem::path::string_type joined = out_dir.native();
    if (joined.empty() || !platform::is_path_separator(joined.back()))
        joined += std::filesystem::path::preferred_separator;
    return std::filesystem::path(joined + platform::text_path(file_name).native());
}

std::string fill_range_task(const std::filesystem::path& out_dir, const std::string& file_name,
                            const std::string& start_date, const std::string& start_time,
                            const std::string& end_date, const std::string& end_time) {
    reset_task_list();
    if (out_dir.empty())
        return "Error: out dir empty";
    if (file_name.empty())
        return "Error: out filename empty";
    uint64_t start_pts = 0;
    uint64_t end_pts = 0;
    std::string message =
        parse_range(start_date, start_time, end_date, end_time, start_pts, end_pts);
    if (!message.empty())
        return message;
    const std::filesystem::path out_path = join_out_path(out_dir, file_name);
    if (std::string refusal = out_path_refusal(out_path); !refusal.empty())
        return refusal;
    // No output can take a directory's place: refused, not asked about.
    if (platform::is_directory(out_path))
        return "Error: out file is a directory: " + platform::path_text(out_path);
    add_range_task(out_path, file_name, start_pts, end_pts);
    return "";
}

std::string fill_range_task_at(const std::filesystem::path& out_path, const std::string& start_text,
                               const std::string& end_text) {
    reset_task_list();
    if (out_path.empty())
        return "Error: out filename empty";
    uint64_t start_pts = 0;
    uint64_t end_pts = 0;
    std::string message = parse_instant_range(start_text, end_text, start_pts, end_pts);
    if (!message.empty())
        return message;
    if (std::string refusal = out_path_refusal(out_path); !refusal.empty())
        return refusal;
    add_range_task(out_path, platform::path_text(out_path.filename()), start_pts, end_pts);
    return "";
}

std::string numbered_file_name(const std::string& name, int n) {
    const std::string suffix = "_" + std::to_string(n);
    const std::string ext = ".mp4";
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
        return name.substr(0, name.size() - ext.size()) + suffix + ext;
    }
    return name + suffix;
}

bool out_name_taken(const std::filesystem::path& out_path) {
    return platform::name_exists(out_path);
}

std::filesystem::path taken_output_name(const std::filesystem::path& out_path) {
    return out_name_taken(out_path) ? out_path : std::filesystem::path();
}

std::string fill_export_all_tasks(const std::filesystem::path& out_dir,
                                  const std::vector<bool>& checked, const name_taken_fn& taken) {
    reset_task_list();
    if (out_dir.empty())
        return "Error: out dir empty";
    std::set<std::string> used;
    for (std::size_t i = 0; i < record_catalog.size(); ++i) {
        if (i < checked.size() && !checked[i])
            continue;
        const file_storage& storage = *record_catalog[i];
        if (storage.total_start_pts == 0 || storage.total_end_pts == 0)
            continue;
        // Two files starting on the same millisecond would otherwise share
        // one output, the later job overwriting the earlier one's; a file
        // that has the name already, from an earlier run or another
        // recorder, is never replaced either.
        const std::string base = make_export_file_name(storage.total_start_pts);
        std::string name = base;
        std::string taken_name;
        std::filesystem::path out_path;
        for (int n = 2;; ++n) {
            out_path = join_out_path(out_dir, name);
            if (std::string refusal = out_path_refusal(out_path); !refusal.empty()) {
                reset_task_list();
                return refusal;
            }
            if (used.count(name) != 0) {
                name = numbered_file_name(base, n);
                continue;
            }
            const std::filesystem::path found = taken(out_path);
            if (found.empty())
                break;
            if (taken_name.empty())
                taken_name = platform::path_text(found.filename());
            name = numbered_file_name(base, n);
        }
        used.insert(name);

        auto task = std::make_unique<export_task>();
        task->start_pts = storage.total_start_pts;
        task->cur_pts = task->start_pts;
        task->end_pts = storage.total_end_pts;
        task->out_name = name;
        task->out_path = out_path;
        task->taken_name = taken_name;
        task->whole_file = true;
        add_task(std::move(task));
    }
    export_tasks.current = task_count() > 0 ? 0 : -1;
    return "";
}
