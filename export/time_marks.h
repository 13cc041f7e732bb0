// What an output says of the time it was recorded: the recording time of
// its first presented picture (the movie's date tags and its creation
// time), and the clock track, a
// timed-text track whose cues show the local wall-clock time of the video
// under them, one cue per second of recording time; the same cues as SRT
// beside the output (NAME.srt, which players load with NAME.mp4).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class export_task;
struct job_output;

// Called for each presented picture written as a sample (at the task's
// video_dts), after note_picture: the first gives the output its recording
// time; with the task's clock_track each new second of recording time
// starts a clock cue, and with its srt a cue of the sidecar.
void write_time_marks(export_task& task, uint64_t pts);

// Called for each written video sample (at the task's video_dts): starts a
// cue with the frame's date text on the recorder's clock, in the text zone
// ("2021-12-08 10:00:10"), when its second differs from the running cue's,
// so a closed gap shows as a jump in the text. Creates the track with the
// first cue; a writer failure goes to the task's write_error.
void write_clock_cue(export_task& task, uint64_t pts);

// The sidecar of a delivered output: its cues as SRT, each from its
// picture's presentation time in the output (the movie's time, edits
// applied) to the next cue, the last to the end of the presentation, its
// text the date text on the recorder's clock. whole_file: the output is
// presented from its first sample on (no edit of the caller's).
std::string srt_text(const job_output& output, bool whole_file);
// NAME.srt beside NAME.mp4 (the output's name with its extension replaced).
std::filesystem::path srt_path_of(const std::filesystem::path& output);
