// How an export job ended: one value set where the job finishes, from
// which its row, the command line's line, JSON and exit code and the
// evidence manifest are all made; and the texts of its results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

class export_task;

enum class job_outcome {
    pending,        // not finished (or never started)
    done,           // video written, nothing left out
    damaged,        // video written, but damaged GOPs skipped or audio frames dropped
    partial,        // video written, but no footage for the start or the end of the range
    no_media_data,  // no picture presented (no video sample, or only some before the start): no output left
    cancelled,      // stopped before its end; what was written is kept
    failed,         // an error ended it (`error`)
};

struct job_result {
    job_outcome outcome = job_outcome::pending;
    std::string error;     // failed: the text, e.g. "Error: open out file[...] failed 2 (...)"
    int32_t progress = 0;  // the percent its row shows at the end
};

// Sets the result of a task whose run has ended, once: `text` is what the
// step ended it with ("" at the end of the range or of the data); a
// failure to write or deliver the output takes its place.
void set_finished_result(export_task& task, const std::string& text);
// Sets the result of a task stopped before its end (a window that closed,
// a stop signal), unless it has one or never opened its output.
void set_cancelled_result(export_task& task);

// The row's description: the error, or "no media data", followed by what
// the job left out (lost_data_text) and, for a job that made its MP4 but
// presents less than its range, short_range_text, each behind "; "; empty
// for a job done or cancelled.
std::string description_text(const export_task& task);

// "%02d%%"
std::string progress_text(int32_t percent);
// The running task's progress through its range, in percent.
int32_t progress_percent(export_task& task);
// "failed 2 (No such file or directory)": an error number and its text.
// Negative numbers are the writer's own codes.
std::string failed_text(int err);
// "Error: write out file[PATH] failed 28 (No space left on device)": the
// result of a task whose writer failed.
std::string write_failed_text(const std::filesystem::path& out_path, int err);
// "1 damaged GOP skipped", "3 damaged GOPs skipped".
std::string skipped_gops_text(std::size_t count);
// What the job left out of its output, for its description: the damaged
// GOPs it skipped and the audio frames it could not write ("12 audio
// frames dropped"), joined by "; "; empty when nothing was left out.
std::string lost_data_text(const export_task& task);

// The result of a job whose output path leads to a record file of the
// loaded directory (is_record_file); nothing is opened, written or deleted
// there.
inline constexpr const char* out_is_record_file_text = "Error: out file is a record file";
