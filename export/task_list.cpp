// The process-wide task list, and the ends of a task: its result set and
// shown, its output finished and renamed into place or deleted.
#include "export/task_list.h"

#include <cerrno>

#include "catalog/record_catalog.h"
#include "common/platform.h"
#include "export/output_file.h"
#include "export/presentation.h"

task_list export_tasks;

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

namespace {

// Deletes a file this task made; never a directory or a device.
void remove_own_file(const std::filesystem::path& path) {
    if (!platform::is_regular_file(path))
        return;
    int err = 0;
    platform::remove_file(path, err);
}

// Puts the finished MP4 under out_path, unless out_path has become a record
// file (or a device, a FIFO) since the job started, or, for a job that is
// not to replace a file, something has that name by now; false, with the
// job's text, when it cannot.
bool deliver_output(export_task& task, const std::filesystem::path& part) {
    if (const std::string refusal = out_path_refusal(task.out_path); !refusal.empty()) {
        task.output_error = refusal;
        return false;
    }
    int err = 0;
    const int renamed = task.overwrite ? platform::rename_file(part, task.out_path, err)
                                       : platform::rename_new(part, task.out_path, err);
    if (renamed != 0) {
        task.output_error =
            !task.overwrite && err == EEXIST
                ? out_exists_text(task.out_path)
                : "Error: rename out file[" + platform::path_text(part) + "] " + failed_text(err);
        return false;
    }
    task.delivered = true;
    return true;
}

// Finishes the writer and closes the output, keeping the first error in the
// task; then renames the finished MP4 over out_path when it is to be kept
// and nothing failed, or deletes it. A witness reads the finished MP4
// before the rename.
void finalize_output(export_task& task, bool keep) {
    if (task.out_file || task.mp4.writer) {
        int err = 0;
        if (task.mp4.writer) {
            present_output(task);
            err = mp4::finish(task.mp4.writer);
            task.mp4.writer = nullptr;
        }
        if (task.out_file) {
            const int flush_err = flush_output_file(*task.out_file);
            if (err == 0)
                err = flush_err;
            if (err == 0 && keep && task.witness && task.write_error == 0)
                task.witness->take_output(task, task.out_file->stream);
        }
        const int close_err = close_output_file(std::move(task.out_file));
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

// Once the result is set: the witness vouches for a delivered output, at
// most once per job; what it could not do goes into the result.
void vouch_for_output(export_task& task) {
    output_witness* witness = task.witness;
    task.witness = nullptr;
    if (!witness || !task.delivered)
        return;
    std::string reason;
    if (!witness->vouch(task, reason))
        task.result.evidence_error = reason.empty() ? "unknown reason" : reason;
}

}  // namespace

void finish_task(export_view& view, const std::string& text) {
    const int32_t row = export_tasks.current;
    if (row < 0 || row >= task_count())
        return;
    export_task& task = *export_tasks.tasks[static_cast<size_t>(row)];

    // The writer's finish and the rename can fail too; that must be known
    // before the row shows a result.
    finalize_output(task, presents_pictures(task));
    set_finished_result(task, text);
    vouch_for_output(task);
    view.set_progress(row, progress_text(task.result.progress));
    view.set_description(row, description_text(task));
    const bool output_failed = task.write_error != 0 || !task.output_error.empty();
    close_task(task, !presents_pictures(task) || output_failed);
}

void close_open_tasks() {
    for (auto& task : export_tasks.tasks)
        close_task(*task, false);
}

void close_task(export_task& task, bool remove) {
    set_stopped_result(task, job_outcome::cancelled);
    finalize_output(task, !remove && presents_pictures(task));
    if (!remove)
        vouch_for_output(task);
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
    // Held until the output and what vouches for it are in place.
    if (task.out_lock != platform::no_file) {
        platform::release_lock(lock_path_of(task.out_path), task.out_lock);
        task.out_lock = platform::no_file;
    }
}

std::string run_status_text() {
    // What the jobs that were not done came to, in this order.
    struct count {
        job_outcome outcome;
        const char* words;
        int n;
    };
    count others[] = {
        {job_outcome::damaged, "with damage left out", 0},
        {job_outcome::partial, "shorter than asked", 0},
        {job_outcome::no_media_data, "no media data", 0},
        {job_outcome::failed, "failed", 0},
        {job_outcome::cancelled, "cancelled", 0},
        {job_outcome::interrupted, "interrupted", 0},
        {job_outcome::not_started, "not started", 0},
        {job_outcome::pending, "not finished", 0},
    };
    int done = 0;
    for (const auto& task : export_tasks.tasks) {
        const job_outcome o = task->result.outcome;
        done += o == job_outcome::done ? 1 : 0;
        for (count& c : others)
            c.n += c.outcome == o ? 1 : 0;
    }
    const int total = task_count();
    std::string text = export_tasks.completed ? "complete: " : "stopped: ";
    text += std::to_string(done) + " of " + std::to_string(total) +
            (total == 1 ? " job done" : " jobs done");
    for (const count& c : others) {
        if (c.n > 0)
            text += ", " + std::to_string(c.n) + " " + c.words;
    }
    return text;
}
