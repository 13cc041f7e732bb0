// The ranges of an export job as its results report them: the range it was
// asked for, the range its output presents, the recorded stretches inside
// that and the gaps between them; and the note of a job whose output
// presents less than it was asked for. The command line's JSON line and
// the evidence manifest write them with write_range_json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

class export_task;

// From start_pts to end_pts, recording time (ms since 1970, UTC).
struct time_span {
    uint64_t start_pts = 0;
    uint64_t end_pts = 0;
    std::string begins;  // a stretch: what began it ("range start", "gap", ...)
};

struct range_report {
    time_span requested;
    bool presented = false;  // a picture of the range is in the output
    time_span shown;         // the first presented picture to the end of the last
    uint64_t length_ms = 0;  // the output's presentation (closed gaps as closed)
    std::vector<time_span> stretches;
    std::vector<time_span> gaps;  // between two stretches, where no picture was recorded
    // Of the requested range, what lies before and after the recorded
    // footage, when that is more than a frame; a range job's only (a
    // whole-file job asks for what its file holds).
    uint64_t missing_start_ms = 0;
    uint64_t missing_end_ms = 0;
};

range_report report_range(const export_task& task);

// Notes in the task's trace what the catalogue records of its range
// (footage_start_pts, footage_end_pts), for report_range to tell a range
// asked for beyond the footage from one the export cut short.
void note_footage(export_task& task);

// "presented range shorter than requested: starts 3.000 s late, ends
// 6.000 s early" (or only one of the two); empty when nothing is missing.
std::string short_range_text(const range_report& r);

// The members "requested" and "presented" (null without a picture), each
// time as write_instant writes it, each span with its length_ms;
// "presented" holds its "stretches" and "gaps".
void write_range_json(json_writer& j, const range_report& r);

// An instant as the results write every one (instant_members): NAME_pts
// in ms on the recorder's clock, NAME as the date text, NAME_utc and
// NAME_local the true instant in ISO 8601, NAME_recorder the recorder's
// reading.
void write_instant(json_writer& j, const char* name, uint64_t pts);
