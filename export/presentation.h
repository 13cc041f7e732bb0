// What an output presents of its job's range. A range job writes the GOP
// that holds the requested start whole, so that every picture recorded
// from the start on can be decoded, but presents only the pictures
// recorded from the start to the end (pts >= start_pts and <= end_pts);
// pictures and audio recorded after the end are not written. The
// presented pictures fall into recorded stretches, each begun by the
// range's start, a gap the sample-time rule closed, a new time element or
// another record file. At finish the output says so: an edit on every
// track from the first presented picture (the audio from its sample
// nearest to that picture), and a chapter at the start of each stretch.
// A whole-file job (export all) presents everything it writes, as before.
#pragma once

#include <cstdint>
#include <vector>

class export_task;
class file_storage;

enum class stretch_cause { range_start, gap, time_element, record_file };

// One recorded stretch of the presented pictures, in recording time.
struct presented_stretch {
    stretch_cause cause = stretch_cause::range_start;
    uint64_t start_pts = 0;   // its first picture
    uint64_t last_pts = 0;    // its last picture
    uint64_t step = 0;        // the latest distance between two of its pictures (a frame)
    uint64_t media_time = 0;  // the video sample time of its first picture
};

// An audio sample as written: its recording time and its sample time.
struct audio_mark {
    uint64_t pts = 0;
    uint64_t time = 0;
};

struct presentation {
    uint32_t pictures = 0;     // presented pictures written
    uint64_t last_time = 0;    // the video sample time of the last one
    std::vector<presented_stretch> stretches;
    std::size_t gaps_seen = 0;  // closed gaps of the trace already met
    bool gop_begins_element = false;          // the GOP read last begins a time element
    const file_storage* file = nullptr;       // the record file of the last picture
    std::vector<audio_mark> audio_near_start;  // from the last audio sample at or before it
    bool audio_found = false;                  // audio_start is the sample nearest the start
    audio_mark audio_start;
};

// Whether the output presents a picture. A job whose output presents none
// (no video sample at all, or only pictures before its start) has no media
// data, and its output goes.
bool presents_pictures(const export_task& task);
// Whether the task presents a frame recorded at pts: within its range, or
// any frame of a whole-file task.
bool presents(const export_task& task, uint64_t pts);
// The GOP the step has just read (its read_ctx.gop_pts): whether it begins
// one of the record file's time elements.
void note_gop(export_task& task);
// A presented picture written as a sample at the task's video_dts.
void note_picture(export_task& task, uint64_t pts);
// An audio sample written at the task's audio_dts.
void note_audio(export_task& task, uint64_t pts);

// The recording time of the first presented picture and of the end of the
// last (its pts plus a frame); the presented length in the output's time
// (gaps closed); 0 before the first picture.
uint64_t presented_start_pts(const export_task& task);
uint64_t presented_end_pts(const export_task& task);
uint64_t presented_length_ms(const export_task& task);

// Just before the task's writer finishes: a range task's edits and
// chapters. A writer failure goes to the task's write_error.
void present_output(export_task& task);
