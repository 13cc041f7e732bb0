// The result of an export job and the texts made from it.
#include "export/job_result.h"

#include <cstdio>
#include <limits>

#include "catalog/date_text.h"
#include "catalog/record_catalog.h"
#include "common/platform.h"
#include "export/export_task.h"
#include "export/presentation.h"
#include "export/range_report.h"
#include "export/sample_time.h"
#include "export/task_list.h"
#include "mp4/mp4_writer.h"

// Turns the state a job leaves in its task into one outcome, and that outcome into the texts shown
// for it. The two setters write task.result only while it is pending, so whichever comes first
// decides and a later call changes nothing. The texts and result_failed read the outcome, so they
// make sense only after a setter has run. description_text builds the whole row from smaller
// functions, which return an empty string when they have nothing to say; lost_data_text also helps
// to choose the outcome itself.
void set_finished_result(export_task& task, const std::string& text) {
    job_result& r = task.result;
    if (r.outcome != job_outcome::pending)
        return;
    if (task.already_exported) {
        r.outcome = job_outcome::left_alone;
        r.progress = 100;
        return;
    }
    r.error = text;
    // A delivery error outranks a write error, and both replace the step's own text, so r.error
    // holds one cause.
    if (!task.output_error.empty()) {
        r.error = task.output_error;
    } else if (task.write_error != 0) {
        r.error = write_failed_text(output_name(task), task.write_error);
    }
    const bool output_failed = task.write_error != 0 || !task.output_error.empty();
    const bool has_video = task.cur_pts > task.start_pts && presents_pictures(task);
    // Only a failed output forces 0 here: a job that ends with just an error in text, after
    // presenting pictures, is failed and yet keeps 100.
    r.progress = has_video && !output_failed ? 100 : 0;
    // The first match wins. A job that skipped a GOP and also falls short of its range is damaged,
    // not partial; its description still names both.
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

void set_stopped_result(export_task& task, job_outcome how) {
    if (task.result.outcome != job_outcome::pending)
        return;
    // Without an opened output there is no stopping point to report, so how is ignored and
    // progress stays as it was.
    if (!task.opened_output) {
        task.result.outcome = job_outcome::not_started;
        return;
    }
    task.result.outcome = how;
    task.result.progress = progress_percent(task);
}

namespace {

// Skips empty parts, so callers can pass each text unchecked without leaving a stray separator: ""
// then "a" then "" then "b" gives "a; b".
void join(std::string& text, const std::string& part) {
    if (part.empty())
        return;
    text += text.empty() ? "" : "; ";
    text += part;
}

// The frame count is given only for a single cut GOP; front() is safe to read because the empty
// case has returned.
std::string cut_gops_text(const std::vector<cut_gop>& cut) {
    if (cut.empty())
        return "";
    if (cut.size() > 1)
        return std::to_string(cut.size()) + " GOPs cut short";
    const uint32_t n = cut.front().kept_frames;
    return "GOP cut after " + std::to_string(n) + (n == 1 ? " frame" : " frames");
}

}  // namespace

// The outcome picks the opening words, and left_alone, not_started and pending return at once with
// nothing added. A done, damaged or partial job starts from an empty text, so its description
// consists only of the notes joined below.
std::string description_text(const export_task& task) {
    const job_outcome o = task.result.outcome;
    std::string text;
    if (o == job_outcome::failed) {
        text = task.result.error;
    } else if (o == job_outcome::no_media_data) {
        text = "no media data";
    } else if (o == job_outcome::left_alone) {
        return "already exported: left alone";
    } else if (o == job_outcome::cancelled || o == job_outcome::interrupted) {
        text = stopped_text(task);
    } else if (o == job_outcome::not_started) {
        return "not started";
    } else if (o == job_outcome::pending) {
        return text;
    }
    join(text, parts_text(task));
    join(text, lost_data_text(task));
    // A failure explains on its own why the output ends early.
    if (o == job_outcome::damaged || o == job_outcome::partial)
        join(text, short_range_text(report_range(task)));
    if (o != job_outcome::failed && o != job_outcome::no_media_data)
        join(text, closed_gaps_text(task));
    if (task.trace.end_marker != 0)
        join(text, "ended at the time marker of " + format_pts_text(task.trace.end_marker));
    // The notes on taken names explain why an output has another name, so they are left out for
    // outcomes that deliver none.
    if (o != job_outcome::failed && o != job_outcome::no_media_data) {
        if (!task.taken_name.empty())
            join(text, name_taken_text(task.taken_name));
        for (const std::string& name : task.taken_part_names)
            join(text, name_taken_text(name));
    }
    if (!task.srt_error.empty())
        join(text, "srt not written: " + task.srt_error);
    if (!task.result.evidence_error.empty())
        join(text, "evidence not written: " + task.result.evidence_error);
    return text;
}

namespace {

// "10:00:19": the time of day of a recording time.
std::string time_of_day_text(uint64_t pts) {
    std::string date, time;
    split_date_text(format_pts_text(pts), date, time);
    return time;
}

// "20.0 s at 10:00:19"
std::string gap_text(const closed_gap& g) {
    // Times are in milliseconds: a gap from 5000 to 25000 gives 20000 / 1000.0, printed as "20.0 s
    // at ". The time that follows is that of the last sample before the gap.
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s at ",
                  static_cast<double>(g.after_pts - g.before_pts) / 1000.0);
    return length + time_of_day_text(g.before_pts);
}

}  // namespace

std::string parts_text(const export_task& task) {
    if (task.outputs.size() < 2)
        return "";
    std::string text = std::to_string(task.outputs.size()) + " parts";
    const char* sep = ": ";
    // Starts at 1 because the first output was begun by no change. Parts begun by a limit still
    // count in the total: three outputs, one begun by the size limit and one by an encoder change,
    // read "3 parts: video encoder change at ...".
    for (std::size_t i = 1; i < task.outputs.size(); ++i) {
        const job_output& o = task.outputs[i];
        if (o.begins == split_size_text || o.begins == split_duration_text)
            continue;
        text += sep + o.begins + " at " + time_of_day_text(o.begins_pts);
        // The colon comes before the first change named and commas before the rest, so a job split
        // only by limits ends as plain "12 parts".
        sep = ", ";
    }
    return text;
}

std::string gop_too_large_text(uint64_t needed, uint64_t gop_pts, uint64_t limit) {
    return "Error: GOP at " + format_pts_text(gop_pts) + " does not fit a part of " +
           std::to_string(limit) + " bytes (--split-size): it takes up to " +
           std::to_string(needed);
}

std::string closed_gaps_text(const export_task& task) {
    // With keep_gaps only those too long to hold were closed.
    std::vector<closed_gap> gaps;
    for (const closed_gap& g : task.trace.gaps) {
        if (!task.keep_gaps || g.after_pts - g.before_pts > kept_gap_max_ms)
            gaps.push_back(g);
    }
    if (gaps.empty())
        return "";
    if (gaps.size() == 1) {
        std::string text = gap_text(gaps[0]);
        // Relies on gap_text always containing " at ": "20.0 s at 10:00:19" becomes "20.0 s closed
        // at 10:00:19". If that wording changes, find returns npos and replace throws.
        return "1 gap of " + text.replace(text.find(" at "), 4, " closed at ");
    }
    std::string text = std::to_string(gaps.size()) + " gaps closed: ";
    for (std::size_t i = 0; i < gaps.size(); ++i)
        text += (i ? ", " : "") + gap_text(gaps[i]);
    return text;
}

uint64_t stopped_at_pts(const export_task& task) {
    const range_report r = report_range(task);
    return r.presented ? r.shown.end_pts : task.start_pts;
}

// Reads the outcome already stored in the task, so it must be set before this is called.
std::string stopped_text(const export_task& task) {
    const job_outcome o = task.result.outcome;
    if (o != job_outcome::cancelled && o != job_outcome::interrupted)
        return "";
    const std::string at = format_pts_text(stopped_at_pts(task));
    if (o == job_outcome::cancelled)
        return "cancelled at " + at;
    const uint64_t exported = report_range(task).length_ms;
    // The times are unsigned, so an end before the start would wrap to a huge length; it counts as
    // 0 instead.
    const uint64_t requested = task.end_pts > task.start_pts ? task.end_pts - task.start_pts : 0;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f of %.1f s", static_cast<double>(exported) / 1000.0,
                  static_cast<double>(requested) / 1000.0);
    return "interrupted at " + at + ", " + seconds;
}

// Damaged, partial and stopped jobs do not count as failed by themselves, but a sidecar or
// evidence error makes even a done job count.
bool result_failed(const export_task& task) {
    const job_outcome o = task.result.outcome;
    return o == job_outcome::failed || o == job_outcome::no_media_data ||
           !task.result.evidence_error.empty() || !task.srt_error.empty();
}

// Not a pure query: an empty range is widened to 100 ms in the task itself, which avoids a
// division by zero and stays in force for later readers of end_pts. Otherwise the result is the
// covered share, so start 1000, end 5000 and current 2000 give 25. Nothing caps it at 100 when
// cur_pts has passed end_pts.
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
    // Sixteen bytes hold even the clamped maximum, "2147483647%", with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%02d%%", percent);
    return text;
}

// Positive numbers are looked up as system errors. Of the rest only the out-of-memory code has its
// own words; any other, 0 included, reads "MP4 writer error".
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

// An empty result means nothing was lost, and set_finished_result relies on that to tell damaged
// from partial or done. Any text added here therefore also changes the outcome of the jobs it
// applies to.
std::string lost_data_text(const export_task& task) {
    std::string text;
    if (!task.skipped_gops.empty())
        text = skipped_gops_text(task.skipped_gops.size());
    join(text, cut_gops_text(task.cut_gops));
    if (!task.trace.stopped_scans.empty())
        join(text, scan_stopped_text);
    // Without a picture written the job has "no media data" to say.
    const uint32_t pictures = task.frame_count > 0 ? task.trace.lost_pictures : 0;
    if (pictures != 0)
        join(text, std::to_string(pictures) +
                       (pictures == 1 ? " video frame dropped" : " video frames dropped"));
    // Unlike lost pictures, dropped audio is reported whether or not a picture was written.
    const uint32_t audio = task.trace.dropped_audio_frames;
    if (audio != 0)
        join(text, std::to_string(audio) +
                       (audio == 1 ? " audio frame dropped" : " audio frames dropped"));
    return text;
}

std::string out_exists_text(const std::filesystem::path& out_path) {
    return "Error: out file exists: " + platform::path_text(out_path);
}

std::string name_taken_text(const std::string& taken_name) {
    return taken_name + " already exists, not replaced";
}

std::string out_busy_text(const std::filesystem::path& out_path) {
    return "Error: out file[" + platform::path_text(out_path) +
           "] is being written by another export";
}

// The file name appears only together with a reason; without one the text is just the general
// phrase.
std::string open_record_failed_text(const std::string& file_name, const std::string& reason) {
    std::string text = "open record file failed";
    if (!reason.empty())
        text += ": " + file_name + ": " + reason;
    return text;
}
