// Export jobs and the process-wide task list: construction, progress,
// reporting a job's result and closing its output.
#include "export/export_task.h"

#include <cstdio>
#include <limits>

#include "common/platform.h"
#include "export/output_file.h"

task_list export_tasks;

export_task::export_task() : codec(std::make_unique<codec_state>()) {}

export_task::~export_task() {
    close_task(*this, false);
}

void clear_tasks() {
    for (auto& task : export_tasks.tasks)
        task.reset();
    export_tasks.tasks.clear();
}

export_task& add_task(std::unique_ptr<export_task> task) {
    export_tasks.tasks.push_back(std::move(task));
    return *export_tasks.tasks.back();
}

int32_t task_count() {
    return static_cast<int32_t>(export_tasks.tasks.size());
}

int32_t progress_percent(export_task& task) {
    if (task.end_pts == task.start_pts)
        task.end_pts = task.start_pts + 100;
    const double done = static_cast<double>(task.cur_pts - task.start_pts);
    const double span = static_cast<double>(task.end_pts - task.start_pts);
    const double percent = done / span * 100.0;
    // A frame before start_pts wraps the unsigned difference; converting
    // such a value to i32 unclamped would be undefined.
    if (!(percent < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(percent);
}

std::string progress_text(int32_t percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%%", percent);
    return text;
}

std::string write_failed_text(int err) {
    char text[64];
    std::snprintf(text, sizeof text, "Error: write out file failed %d", err);
    return text;
}

namespace {

// Finishes the writer and closes out_file; keeps the first error in the task.
void finalize_output(export_task& task) {
    if (!task.out_file)
        return;
    int err = 0;
    if (task.codec->writer) {
        err = mp4::finish(task.codec->writer);
        task.codec->writer = nullptr;
    }
    const int close_err = close_output_file(task.out_file);
    task.out_file = nullptr;
    if (err == 0)
        err = close_err;
    if (err != 0 && task.write_error == 0)
        task.write_error = err;
}

}  // namespace

void finish_task(export_view& view, const std::string& text) {
    const int32_t row = export_tasks.current;
    if (row < 0 || row >= task_count())
        return;
    export_task& task = *export_tasks.tasks[static_cast<size_t>(row)];

    // The writer's finish can fail too; it must be known before the row
    // shows a result.
    finalize_output(task);
    const bool failed = task.write_error != 0;
    std::string shown = failed ? write_failed_text(task.write_error) : text;

    const bool has_video = task.cur_pts > task.start_pts && task.frame_count != 0;
    view.set_progress(row, progress_text(has_video && !failed ? 100 : 0));
    if (shown.empty() && task.frame_count == 0)
        shown = "no media data";
    view.set_description(row, shown);
    close_task(task, task.frame_count == 0 || failed);
}

void close_open_tasks() {
    for (auto& task : export_tasks.tasks)
        close_task(*task, false);
}

void close_task(export_task& task, bool remove) {
    finalize_output(task);
    // Only a file this task created may go: a failed open may have met a
    // file or directory that someone else owns. A broken output goes too.
    if ((remove || task.write_error != 0) && task.opened_output) {
        // Opened is not created: a device or a directory stays whatever happens.
        if (platform::is_regular_file(task.out_path)) {
            int err = 0;
            platform::remove_file(task.out_path, err);
        }
        task.opened_output = false;
    }
    if (task.cur_storage) {
        task.cur_storage->close_file();
        task.cur_storage = nullptr;
    }
}
