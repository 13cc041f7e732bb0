// The process-wide task list, and the ends of a task: its result set and
// shown, its output finished and renamed into place or deleted.
#include "export/task_list.h"

#include <algorithm>
#include <cerrno>

#include "catalog/record_catalog.h"
#include "common/file_beside.h"
#include "common/platform.h"
#include "export/output_file.h"
#include "export/presentation.h"
#include "export/time_marks.h"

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

// Whether the job may replace a file that stands at name.
bool may_replace(const export_task& task, const std::filesystem::path& name) {
    return task.overwrite && (!task.overwrite_only_out_path || name == task.out_path);
}

// Deletes a file this task made; never a directory or a device.
void remove_own_file(const std::filesystem::path& path) {
    if (!platform::is_regular_file(path))
        return;
    int err = 0;
    platform::remove_file(path, err);
}

// The clock sidecar beside a delivered output, refused where an output
// would be, and replacing a file only when the job may; what failed goes
// into the task.
void write_srt(export_task& task, job_output& output) {
    const std::filesystem::path srt = srt_path_of(output.path);
    std::string error = out_path_refusal(srt);
    if (error.empty()) {
        const std::string text = srt_text(output, task.whole_file && !task.writes_parts);
        if (const int err = write_file_beside(srt, text, may_replace(task, srt)))
            error = platform::path_text(srt) + ": " + platform::error_text(err);
        else
            output.srt_written = true;
    } else {
        error = platform::path_text(srt) + ": " + error.substr(error.find(": ") + 2);
    }
    if (!error.empty() && task.srt_error.empty())
        task.srt_error = error;
}

// Puts the finished MP4 under its name, unless that has become a record
// file (or a device, a FIFO) since the job started, or, for a job that is
// not to replace a file, something has that name by now; false, with the
// job's text, when it cannot. A delivered output joins the job's outputs
// with what it holds.
bool deliver_output(export_task& task, const std::filesystem::path& part) {
    const std::filesystem::path& name = output_name(task);
    if (const std::string refusal = out_path_refusal(name); !refusal.empty()) {
        task.output_error = refusal;
        return false;
    }
    int err = 0;
    const bool replace = may_replace(task, name);
    const int renamed =
        replace ? platform::rename_file(part, name, err) : platform::rename_new(part, name, err);
    if (renamed != 0) {
        task.output_error =
            !replace && err == EEXIST
                ? out_exists_text(name)
                : "Error: rename out file[" + platform::path_text(part) + "] " + failed_text(err);
        return false;
    }
    task.delivered = true;
    job_output o = task.output;
    o.path = name;
    o.video_type = task.video_type;
    o.width = task.codec->video_width;
    o.height = task.codec->video_height;
    if (o.audio_frames > 0) {
        o.sample_rate = task.codec->aac_config.sample_rate;
        o.channels = task.codec->aac_config.channels;
    }
    o.clock_track = task.mp4.clock_track >= 0;
    o.presented = task.presented;
    task.outputs.push_back(std::move(o));
    if (task.srt)
        write_srt(task, task.outputs.back());
    return true;
}

// Renames a file of this job's to `to`, over what stands there only when
// the job may replace it; 0 or -1.
int rename_own(const export_task& task, const std::filesystem::path& from,
               const std::filesystem::path& to) {
    int err = 0;
    return may_replace(task, to) ? platform::rename_file(from, to, err)
                                 : platform::rename_new(from, to, err);
}

// A job whose outputs were named as parts but that delivered only one
// keeps the job's own name for it, its sidecar too; when either name
// cannot be had, both keep the part's.
void settle_lone_part(export_task& task) {
    if (!task.writes_parts || task.outputs.size() != 1 || task.outputs[0].path == task.out_path)
        return;
    job_output& lone = task.outputs[0];
    const std::filesystem::path srt = srt_path_of(task.out_path);
    if (!out_path_refusal(task.out_path).empty() ||
        (lone.srt_written && !out_path_refusal(srt).empty()))
        return;
    if (lone.srt_written && rename_own(task, srt_path_of(lone.path), srt) != 0)
        return;
    if (rename_own(task, lone.path, task.out_path) != 0) {
        if (lone.srt_written)
            rename_own(task, srt, srt_path_of(lone.path));
        return;
    }
    lone.path = task.out_path;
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
                task.witness->take_output(task, task.outputs.size(), task.out_file->stream);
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
    if (!witness || task.outputs.empty())
        return;
    std::string reason;
    if (!witness->vouch(task, reason))
        task.result.evidence_error = reason.empty() ? "unknown reason" : reason;
}

}  // namespace

std::filesystem::path next_part_name(export_task& task) {
    const std::filesystem::path name = part_path_of(task.out_path, task.outputs.size() + 1);
    // What a part may not take: where the job may replace a file only what
    // no output replaces (a record file, a device, a directory), so that
    // the job goes on under the next free name rather than failing there;
    // else whatever stands at the name.
    const auto unusable = [&task](const std::filesystem::path& p) {
        if (!may_replace(task, p))
            return platform::name_exists(p);
        return !out_path_refusal(p).empty() || platform::is_directory(p);
    };
    const std::filesystem::path free = free_path_for(name, [&](const std::filesystem::path& p) {
        return unusable(p) || (task.srt && unusable(srt_path_of(p)));
    });
    if (free != name) {
        const std::filesystem::path in_use = unusable(name) ? name : srt_path_of(name);
        const std::string taken = platform::path_text(in_use.filename());
        auto& noted = task.taken_part_names;
        if (std::find(noted.begin(), noted.end(), taken) == noted.end())
            noted.push_back(taken);
    }
    return free;
}

void finish_task(export_view& view, const std::string& text) {
    const int32_t row = export_tasks.current;
    if (row < 0 || row >= task_count())
        return;
    export_task& task = *export_tasks.tasks[static_cast<size_t>(row)];

    // The writer's finish and the rename can fail too; that must be known
    // before the row shows a result.
    finalize_output(task, output_presents_pictures(task));
    settle_lone_part(task);
    set_finished_result(task, text);
    vouch_for_output(task);
    view.set_progress(row, progress_text(task.result.progress));
    view.set_description(row, description_text(task));
    const bool output_failed = task.write_error != 0 || !task.output_error.empty();
    close_task(task, !output_presents_pictures(task) || output_failed);
}

const std::filesystem::path& output_name(const export_task& task) {
    return task.output.path.empty() ? task.out_path : task.output.path;
}

bool finish_output_as_part(export_task& task) {
    task.writes_parts = true;
    const bool keep = output_presents_pictures(task);
    if (keep)
        task.output.path = next_part_name(task);
    finalize_output(task, keep);
    return task.write_error == 0 && task.output_error.empty();
}

void begin_next_output(export_task& task, const std::string& cause, uint64_t at) {
    task.output = job_output{};
    task.output.begins = cause;
    task.output.begins_pts = at;
    task.output.path = next_part_name(task);
    task.delivered = false;
    task.presented = presentation{};
    task.video_type = 0;
    task.video_dts = 0;
    task.audio_dts = 0;
    task.last_video_pts = 0;
    task.last_audio_pts = 0;
}

void close_open_tasks() {
    for (auto& task : export_tasks.tasks)
        close_task(*task, false);
}

void close_task(export_task& task, bool remove) {
    set_stopped_result(task, job_outcome::cancelled);
    finalize_output(task, !remove && output_presents_pictures(task));
    if (!remove) {
        settle_lone_part(task);
        vouch_for_output(task);
    }
    // Only a file this task made may go: the delivered MP4, never what
    // stood at its name before.
    if (remove && task.delivered) {
        if (task.outputs.empty()) {
            remove_own_file(output_name(task));
        } else {
            const job_output& last = task.outputs.back();
            remove_own_file(last.path);
            if (last.srt_written)
                remove_own_file(srt_path_of(last.path));
            task.outputs.pop_back();
        }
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
