// Export jobs and the process-wide task list: construction, progress,
// reporting a job's result and closing its output.
#include "export/export_task.h"

#include <cstdio>
#include <limits>

#include "catalog/record_catalog.h"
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

std::string failed_text(int err) {
    std::string why;
    if (err > 0) {
        why = platform::error_text(err);
    } else if (err == mp4_error_no_memory) {
        why = "out of memory";
    } else {
        why = "MP4 writer error";
    }
    return "failed " + std::to_string(err) + " (" + why + ")";
}

std::string write_failed_text(const std::filesystem::path& out_path, int err) {
    return "Error: write out file[" + platform::path_text(out_path) + "] " + failed_text(err);
}

std::string skipped_gops_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " damaged GOP skipped" : " damaged GOPs skipped");
}

std::string lost_data_text(const export_task& task) {
    std::string text;
    if (!task.skipped_gops.empty())
        text = skipped_gops_text(task.skipped_gops.size());
    const uint32_t audio = task.trace.dropped_audio_frames;
    if (audio != 0) {
        text += text.empty() ? "" : "; ";
        text +=
            std::to_string(audio) + (audio == 1 ? " audio frame dropped" : " audio frames dropped");
    }
    return text;
}

void skip_gop(export_task& task, uint32_t offset, const std::string& reason) {
    skipped_gop gop;
    gop.file_name = task.cur_storage ? task.cur_storage->file_name : std::string();
    gop.offset = offset;
    gop.reason = reason;
    task.skipped_gops.push_back(std::move(gop));
}

namespace {

// Deletes a file this task made; never a directory or a device.
void remove_own_file(const std::filesystem::path& path) {
    if (!platform::is_regular_file(path))
        return;
    int err = 0;
    platform::remove_file(path, err);
}

// Puts the finished MP4 under out_path, unless out_path has become a record
// file since the job started; false, with the job's text, when it cannot.
bool deliver_output(export_task& task, const std::filesystem::path& part) {
    if (is_record_file(task.out_path)) {
        task.output_error = out_is_record_file_text;
        return false;
    }
    int err = 0;
    if (platform::rename_file(part, task.out_path, err) != 0) {
        task.output_error =
            "Error: rename out file[" + platform::path_text(part) + "] " + failed_text(err);
        return false;
    }
    task.delivered = true;
    return true;
}

// Finishes the writer and closes the output, keeping the first error in the
// task; then renames the finished MP4 over out_path when it is to be kept
// and nothing failed, or deletes it.
void finalize_output(export_task& task, bool keep) {
    if (task.out_file || task.codec->writer) {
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
    if (task.part_path.empty())
        return;
    const std::filesystem::path part = std::move(task.part_path);
    task.part_path.clear();
    if (keep && task.write_error == 0 && task.output_error.empty() && deliver_output(task, part))
        return;
    remove_own_file(part);
}

}  // namespace

void finish_task(export_view& view, const std::string& text) {
    const int32_t row = export_tasks.current;
    if (row < 0 || row >= task_count())
        return;
    export_task& task = *export_tasks.tasks[static_cast<size_t>(row)];

    // The writer's finish and the rename can fail too; that must be known
    // before the row shows a result.
    finalize_output(task, task.frame_count != 0);
    std::string shown = text;
    if (!task.output_error.empty()) {
        shown = task.output_error;
    } else if (task.write_error != 0) {
        shown = write_failed_text(task.out_path, task.write_error);
    }
    const bool failed = task.write_error != 0 || !task.output_error.empty();

    const bool has_video = task.cur_pts > task.start_pts && task.frame_count != 0;
    view.set_progress(row, progress_text(has_video && !failed ? 100 : 0));
    if (shown.empty() && task.frame_count == 0)
        shown = "no media data";
    const std::string lost = lost_data_text(task);
    if (!lost.empty())
        shown = shown.empty() ? lost : shown + "; " + lost;
    view.set_description(row, shown);
    close_task(task, task.frame_count == 0 || failed);
}

void close_open_tasks() {
    for (auto& task : export_tasks.tasks)
        close_task(*task, false);
}

void close_task(export_task& task, bool remove) {
    finalize_output(task, !remove && task.frame_count != 0);
    // Only a file this task made may go: the delivered MP4, never what
    // stood at out_path before.
    if (remove && task.delivered) {
        remove_own_file(task.out_path);
        task.delivered = false;
    }
    if (task.cur_storage) {
        task.cur_storage->close_file();
        task.cur_storage = nullptr;
    }
}
