// The result of an export job and the texts made from it.
#include "export/job_result.h"

#include <cstdio>
#include <limits>

#include "common/platform.h"
#include "export/export_task.h"
#include "export/presentation.h"
#include "export/range_report.h"
#include "mp4/mp4_writer.h"

void set_finished_result(export_task& task, const std::string& text) {
    job_result& r = task.result;
    if (r.outcome != job_outcome::pending)
        return;
    r.error = text;
    if (!task.output_error.empty()) {
        r.error = task.output_error;
    } else if (task.write_error != 0) {
        r.error = write_failed_text(task.out_path, task.write_error);
    }
    const bool output_failed = task.write_error != 0 || !task.output_error.empty();
    const bool has_video = task.cur_pts > task.start_pts && presents_pictures(task);
    r.progress = has_video && !output_failed ? 100 : 0;
    if (!r.error.empty()) {
        r.outcome = job_outcome::failed;
    } else if (!presents_pictures(task)) {
        r.outcome = job_outcome::no_media_data;
    } else if (!lost_data_text(task).empty()) {
        r.outcome = job_outcome::damaged;
    } else if (!short_range_text(report_range(task)).empty()) {
        r.outcome = job_outcome::partial;
    } else {
        r.outcome = job_outcome::done;
    }
}

void set_cancelled_result(export_task& task) {
    if (task.result.outcome != job_outcome::pending || !task.opened_output)
        return;
    task.result.outcome = job_outcome::cancelled;
    task.result.progress = progress_percent(task);
}

std::string description_text(const export_task& task) {
    std::string text;
    const job_outcome o = task.result.outcome;
    if (o == job_outcome::failed) {
        text = task.result.error;
    } else if (o == job_outcome::no_media_data) {
        text = "no media data";
    } else if (o != job_outcome::damaged && o != job_outcome::partial) {
        return text;
    }
    const auto add = [&text](const std::string& note) {
        if (!note.empty())
            text = text.empty() ? note : text + "; " + note;
    };
    add(lost_data_text(task));
    // A failure explains on its own why the output ends early.
    if (o == job_outcome::damaged || o == job_outcome::partial)
        add(short_range_text(report_range(task)));
    return text;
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
