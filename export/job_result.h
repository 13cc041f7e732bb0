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
    no_media_data,  // no picture presented (no video sample, or only some before the start): no
                    // output left
    cancelled,      // stopped before its end by the operator (the window); what was written is kept
    interrupted,    // stopped before its end by a stop signal; what was written is kept
    not_started,    // the run was stopped before this job began
    left_alone,     // a finished export of this job stood at its name already: nothing done
    failed,         // an error ended it (`error`)
};

struct job_result {
    job_outcome outcome = job_outcome::pending;
    std::string error;     // failed: the text, e.g. "Error: open out file[...] failed 2 (...)"
    int32_t progress = 0;  // the percent its row shows at the end
    // Set after the outcome, with the output in place: why what vouches
    // for it (the evidence files) could not be written; empty when it was,
    // or when none was asked for.
    std::string evidence_error;
};

// Sets the result of a task whose run has ended, once: `text` is what the
// step ended it with ("" at the end of the range or of the data); a
// failure to write or deliver the output takes its place.
void set_finished_result(export_task& task, const std::string& text);
// Sets the result of a task of a run that was stopped (how: cancelled, a
// window that closed; interrupted, a stop signal), unless it has one: a
// task that opened its output was stopped before its end, one that did not
// was never started (not_started).
void set_stopped_result(export_task& task, job_outcome how);

// The row's description, its parts joined by "; ": the error, or "no
// media data", or for a stopped job stopped_text, or "not started"; the
// outputs of a job that went on into parts (parts_text); what the job
// left out (lost_data_text); for a job that
// made its MP4 but presents less than its range, short_range_text; for a
// job with an output the gaps it closed (closed_gaps_text); "ended at the
// time marker of 2021-12-08 10:00:10" when a time marker past the range
// ended it; for a job with an output named anew, name_taken_text;
// "srt not written: REASON"; "evidence not written: REASON". Empty for a job done (or
// cancelled) without any of them.
std::string description_text(const export_task& task);
// Where a stopped job got to: "cancelled at 2021-12-08 10:00:31" (the
// window) or "interrupted at 2021-12-08 10:00:31, 21.0 of 40.0 s" (a stop
// signal): the recording time at the end of its last presented picture
// (the range's start when there is none), the seconds its output presents
// and those it was asked for. Empty for a job that was not stopped.
std::string stopped_text(const export_task& task);
// The recording time a stopped job got to, as stopped_text names it.
uint64_t stopped_at_pts(const export_task& task);
// Some job ended badly enough for exit code 1: it failed, left no output,
// or its evidence or its clock sidecar could not be written.
bool result_failed(const export_task& task);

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
// The gaps the output closed: "1 gap of 20.0 s closed at 10:00:19" (the
// recording time of the last picture before it), "2 gaps closed: 20.0 s
// at 10:00:19, 5.2 s at 10:01:03"; empty without one, or when the task
// keeps gaps.
std::string closed_gaps_text(const export_task& task);
// "2 parts: video encoder change at 10:00:05" (the recording time of the
// frame that began the part), "3 parts: picture size change at 10:00:05,
// audio configuration change at 10:01:00": a job that delivered several
// outputs; the parts a limit began are counted, not named ("12 parts");
// empty for one.
std::string parts_text(const export_task& task);
// "1 damaged GOP skipped", "3 damaged GOPs skipped".
std::string skipped_gops_text(std::size_t count);
// What the job left out of its output, for its description, joined by
// "; ": the damaged GOPs it skipped, the GOPs it cut short at damage ("GOP
// cut after 12 frames", "3 GOPs cut short"), a record file whose scan
// stopped before the range did ("stopped at 20000 GOPs") and the audio
// frames it could not write ("12 audio frames dropped"); empty when
// nothing was left out.
std::string lost_data_text(const export_task& task);

// "open record file failed: rec_001.bin: not a regular file": the result
// of a job whose next record file could not be reopened, and why.
std::string open_record_failed_text(const std::string& file_name, const std::string& reason);

// The result of a job whose output path leads to a record file of the
// loaded directory (is_record_file); nothing is opened, written or deleted
// there.
inline constexpr const char* out_is_record_file_text = "Error: out file is a record file";
// ... or to something that is neither a regular file nor a directory (a
// device, a FIFO), which renaming the output over it would replace.
inline constexpr const char* out_not_regular_text = "Error: out file is not a regular file";
// "Error: out file exists: PATH": something has the name of the output of
// a job that is not to replace it.
std::string out_exists_text(const std::filesystem::path& out_path);
// "20211208_100000_000.mp4 already exists, not replaced": the note of a
// job named anew because a file had its first name.
std::string name_taken_text(const std::string& taken_name);
// "Error: out file[PATH] is being written by another export": another
// process holds the lock beside PATH.
std::string out_busy_text(const std::filesystem::path& out_path);

// The stream changes that make a job go on into a next output, as the
// parts' "begins" and parts_text name them.
inline constexpr const char* video_type_change_text = "video encoder change";
inline constexpr const char* audio_config_change_text = "audio configuration change";
inline constexpr const char* picture_size_change_text = "picture size change";
// What begins a part of a job whose outputs have a limit.
inline constexpr const char* split_size_text = "size limit";
inline constexpr const char* split_duration_text = "duration limit";
// "Error: GOP at 2021-12-08 10:00:05 does not fit a part of 4000000 bytes
// (--split-size): it takes up to 5200000": a job whose GOP alone would
// pass its size limit, with what an output holding it could take.
std::string gop_too_large_text(uint64_t needed, uint64_t gop_pts, uint64_t limit);
