// What an output says of the time it was recorded: the recording time of
// its first presented picture (the movie's date tags and its creation
// time), and the clock track, a
// timed-text track whose cues show the local wall-clock time of the video
// under them, one cue per second of recording time.
#pragma once

#include <cstdint>

class export_task;

// Called for each presented picture written as a sample (at the task's
// video_dts), after note_picture: the first gives the output its recording
// time; with the task's clock_track each new second of recording time
// starts a clock cue.
void write_time_marks(export_task& task, uint64_t pts);

// Called for each written video sample (at the task's video_dts): starts a
// cue with the frame's date text on the recorder's clock, in the text zone
// ("2021-12-08 10:00:10"), when its second differs from the running cue's,
// so a closed gap shows as a jump in the text. Creates the track with the
// first cue; a writer failure goes to the task's write_error.
void write_clock_cue(export_task& task, uint64_t pts);
