// The main window's logic over the catalogue, the date texts and the shared
// export commands.
#include "ui/main_window_logic.h"

#include <chrono>
#include <optional>

#include "catalog/date_text.h"
#include "common/platform.h"
#include "export/export_commands.h"
#include "export/task_list.h"
#include "storage/record_format.h"
#include "ui/dialog_templates.h"

namespace {

// Carries out the main window's commands on process-wide state: record_catalog, the task list and
// the list_commands counter. Opening a directory empties the task list before it loads the new
// catalogue, and passes each row through two small views on its way to the window. The export
// commands fill the task list and answer with a message, empty on success. confirm_replace runs
// after run_range_export and compares list_commands before and after its question, so a command
// that refills or empties the list has to bump that counter.
constexpr const char* record_dir_setting = "record_dir";

// Counts the commands that refill or empty the task list, so that a
// question can tell whether one ran while it was open.
int list_commands = 0;
constexpr const char* out_dir_setting = "out_dir";

void remember(const char* setting, const std::string& dir) {
    int err = 0;
    platform::write_setting(setting, dir, err);  // a window that cannot remember still works
}

constexpr int detail_controls[] = {
    id_element_list,  id_auto_start_date, id_auto_start_time,
    id_auto_end_date, id_auto_end_time,   id_auto_range_label,
};

// Passes a load's rows on and has the window drawn with them every
// rows_shown_every (from the first row on) and at the end.
class rows_as_they_come : public catalog_view {
  public:
    explicit rows_as_they_come(record_dir_view& view) : view_(view) {}
    // Draws the rows added since the last timed draw, which would otherwise stay unseen. It also
    // runs when no row came at all, so a list that was only cleared is shown empty.
    ~rows_as_they_come() override { view_.show_rows_so_far(); }
    rows_as_they_come(const rows_as_they_come&) = delete;
    rows_as_they_come& operator=(const rows_as_they_come&) = delete;

    void clear_rows() override { view_.clear_rows(); }
    void add_row(const catalog_row& row) override {
        view_.add_row(row);
        const auto now = std::chrono::steady_clock::now();
        // shown_ makes the first row draw at once, while last_shown_ holds no time yet. With rows
        // at 0, 20, 49 and 60 ms, the draws come at 0 and 60 ms. The clock is read before drawing,
        // so the time a draw takes counts towards the next interval.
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
        // The first entry with this name decides: without main stream elements the answer is
        // empty, and a later entry of the same name is not looked at.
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

// Works from the texts shown in the clicked row, not from the time_element behind it. Each text is
// used twice: parsed to a number for the range label, and split into the date and time edits.
auto_export_fill fill_from_element(const std::string& start_cell, const std::string& end_cell) {
    auto_export_fill fill;
    const int64_t start_seconds = parse_time_text(start_cell);
    split_date_text(start_cell, fill.start_date, fill.start_time);
    const int64_t end_seconds = parse_time_text(end_cell);
    split_date_text(end_cell, fill.end_date, fill.end_time);
    fill.range_label = range_label(start_seconds, end_seconds);
    return fill;
}

namespace {

// Passes the rows on to the window and keeps the files left out.
class collecting_view : public catalog_view {
  public:
    // rows may be null, and then only the left-out files are kept. Both arguments are borrowed and
    // must outlive this object.
    collecting_view(catalog_view* rows, std::vector<left_out_file>& left_out)
        : rows_(rows), left_out_(left_out) {}
    void clear_rows() override {
        if (rows_)
            rows_->clear_rows();
    }
    void add_row(const catalog_row& row) override {
        if (rows_)
            rows_->add_row(row);
    }
    void leave_out(const left_out_file& file) override {
        left_out_.push_back(file);
        if (rows_)
            rows_->leave_out(file);
    }

  private:
    catalog_view* rows_;
    std::vector<left_out_file>& left_out_;
};

}  // namespace

std::string open_record_dir(const std::filesystem::path& dir, record_dir_view* view) {
    // Counted before anything is changed, so that a confirm_replace question still open notices
    // that its list is gone.
    ++list_commands;
    reset_task_list();
    if (view != nullptr) {
        for (const int id : file_detail_controls()) {
            view->clear_control(id);
        }
    }
    std::vector<std::string> names;
    std::vector<std::filesystem::path> paths;
    std::vector<left_out_file> left_out;
    scan_record_dir(dir, names, paths, &left_out);
    {
        // The inner block sets the time of the last draw: drawn is destroyed at its closing brace,
        // after the load and before the notes are made. It is declared before collector because
        // collector keeps a pointer to it.
        std::optional<rows_as_they_come> drawn;  // drawn once more at its end
        if (view != nullptr)
            drawn.emplace(*view);
        collecting_view collector(drawn ? &*drawn : nullptr, left_out);
        load_record_catalog(names, paths, &collector);
    }
    // A folder given on the command line may be mistyped or gone.
    if (!platform::is_directory(dir))
        return "Error: not an existing directory: " + platform::path_text(dir);
    // Reached for an existing directory only, so a mistyped one leaves the remembered setting as
    // it was, although the task list has been reset and the load has run by then.
    remember(record_dir_setting, platform::path_text(dir));
    return load_notes(dir, left_out, record_catalog.empty());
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
    // Counts even when the fill returns an error message, so the counter tells that a command ran,
    // not that it succeeded.
    ++list_commands;
    return fill_range_task(platform::text_path(out_dir), edits.file_name, edits.start_date,
                           edits.start_time, edits.end_date, edits.end_time);
}

std::string replace_question_of(const std::string& out_path) {
    return "out file exists: " + out_path + ", sure to replace?";
}

bool confirm_replace(const std::function<bool(const std::string& question)>& ask) {
    // Only a single job leads to a question. No job gives false and the export window stays shut;
    // two or more give true without asking.
    if (task_count() != 1)
        return task_count() > 0;
    export_task& task = *export_tasks.tasks[0];
    if (!out_name_taken(task.out_path))
        return true;
    // Example: before is 3, and open_record_dir runs while the question is open, making it 4. The
    // answer is then dropped, and task is not touched again, since the reset may have removed what
    // it refers to.
    const int before = list_commands;
    const bool yes = ask(replace_question_of(platform::path_text(task.out_path)));
    // A command run while the question was open has made a list of its own.
    if (list_commands != before)
        return false;
    if (yes) {
        task.overwrite = true;
        task.overwrite_only_out_path = true;
        return true;
    }
    reset_task_list();
    return false;
}

std::string run_export_all(const std::string& out_dir, const std::vector<bool>& checked) {
    ++list_commands;
    bool any = false;
    // Rows beyond the end of checked count as checked: with three files and checked = {false,
    // false}, the third makes any true. An empty catalogue leaves it false.
    for (std::size_t i = 0; i < record_catalog.size(); ++i)
        any = any || i >= checked.size() || checked[i];
    // The output directory is checked first, as every export command does.
    if (!any && !out_dir.empty()) {
        reset_task_list();
        return no_file_checked_text;
    }
    return fill_export_all_tasks(platform::text_path(out_dir), checked);
}

std::string browser_start_dir(const char* title) {
    // Compares the text, not the pointer. A title other than record_dir_title selects the output
    // directory's setting.
    const char* setting =
        std::string(title) == record_dir_title ? record_dir_setting : out_dir_setting;
    const std::string dir = platform::read_setting(setting);
    return !dir.empty() && platform::is_directory(platform::text_path(dir)) ? dir : "";
}

void remember_out_dir(const std::string& dir) {
    remember(out_dir_setting, dir);
}

void release_application_state() {
    clear_tasks();
    // Set after the list is cleared, so that current does not go on naming a task that is gone.
    export_tasks.current = -1;
    clear_record_catalog();
}
