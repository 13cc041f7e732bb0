// The requested and presented ranges of a job, from its trace and what its
// output presents, and how its results write them.
#include "export/range_report.h"

#include <algorithm>
#include <cstdio>

#include "catalog/date_text.h"
#include "catalog/instant_json.h"
#include "catalog/record_catalog.h"
#include "export/export_task.h"

namespace {

const char* cause_text(stretch_cause cause) {
    switch (cause) {
        case stretch_cause::range_start:
            return "range start";
        case stretch_cause::gap:
            return "gap";
        case stretch_cause::time_element:
            return "time element";
        case stretch_cause::record_file:
            return "record file";
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can still
    // warn when a new cause is left out of the switch.
    return "";
}

// "3.040" seconds of a millisecond count, however long.
std::string seconds_text(uint64_t ms) {
    char text[32];
    // The remainder is padded to three digits, so 3040 gives "3.040" and 5 gives "0.005". The
    // largest 64-bit count needs 21 characters and the terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

void span_members(json_writer& j, const time_span& s) {
    write_instant(j, "start", s.start_pts);
    write_instant(j, "end", s.end_pts);
    // The times are unsigned, so a span that ends at or before its start gets length 0 instead of
    // a wrapped, huge number.
    j.num("length_ms", s.end_pts > s.start_pts ? s.end_pts - s.start_pts : 0);
}

}  // namespace

// Reads the footage bounds that note_footage leaves in the trace; while those are 0, both missing
// lengths stay 0. Without a stretch only the requested range is filled in.
range_report report_range(const export_task& task) {
    range_report r;
    r.requested = {task.start_pts, task.end_pts, ""};
    const std::vector<presented_stretch>& stretches = task.presented.stretches;
    if (stretches.empty())
        return r;
    r.presented = true;
    r.shown = {presented_start_pts(task), presented_end_pts(task), ""};
    r.length_ms = presented_length_ms(task);
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const presented_stretch& s = stretches[i];
        // The last picture is shown for one step: last_pts 5000 with step 40 ends the stretch at
        // 5040.
        const uint64_t end = s.last_pts + s.step;
        // The previous stretch is still at the back here, so the gap test must come before the
        // push. With a previous end of 5040, a start at 8000 gives the gap 5040 to 8000, while a
        // start at 5040 or earlier gives none.
        if (i > 0 && s.start_pts > r.stretches.back().end_pts)
            r.gaps.push_back({r.stretches.back().end_pts, s.start_pts, ""});
        r.stretches.push_back({s.start_pts, end, cause_text(s.cause)});
    }
    // Only footage the recorder did not record counts: what damage or a
    // time marker cut off is reported as such.
    const export_trace& t = task.trace;
    if (!task.whole_file && t.footage_start_pts != 0) {
        // One frame of lateness is tolerated, but beyond it the whole distance counts. For a start
        // of 10000 and step 40, footage from 10040 reports nothing and footage from 10041 reports
        // 41 ms.
        if (t.footage_start_pts > r.requested.start_pts + stretches.front().step)
            r.missing_start_ms = t.footage_start_pts - r.requested.start_pts;
        if (r.requested.end_pts > t.footage_end_pts + stretches.back().step)
            r.missing_end_ms = r.requested.end_pts - t.footage_end_pts;
    }
    return r;
}

// Keeps only the outer bounds of the footage that meets the range, over all catalogued files;
// holes between GOPs don't show in them.
void note_footage(export_task& task) {
    export_trace& t = task.trace;
    const uint64_t start = task.start_pts;
    const uint64_t end = task.end_pts;
    t.footage_start_pts = 0;
    t.footage_end_pts = 0;
    bool holds_start = false;
    bool holds_end = false;
    for (const auto& f : record_catalog) {
        holds_start = holds_start || f->gop_holding(main_stream_id, start) != nullptr;
        holds_end = holds_end || f->gop_holding(main_stream_id, end) != nullptr;
        for (int32_t i = 0; f->gop_index && i < f->gop_count; ++i) {
            const gop_index_entry& e = f->gop_index[static_cast<size_t>(i)];
            // Both comparisons let touching ends count: a GOP at 8000 lasting 2000 still meets a
            // range that starts at 10000.
            if (e.stream_id != main_stream_id || (e.flags & gop_flag_invalid) != 0 ||
                e.pts > end || e.pts + e.duration < start) {
                continue;
            }
            // 0 stands for "none found yet", so the first matching GOP sets the start and later
            // ones can only lower it.
            if (t.footage_start_pts == 0 || e.pts < t.footage_start_pts)
                t.footage_start_pts = e.pts;
            t.footage_end_pts = std::max(t.footage_end_pts, e.pts + e.duration);
        }
    }
    if (t.footage_start_pts == 0)
        return;
    // A GOP usually begins before the requested start, so the bound is pulled in to the range: a
    // GOP at 9000 for a start of 10000 leaves 10000, and nothing is missing.
    if (holds_start || t.footage_start_pts < start)
        t.footage_start_pts = start;
    if (holds_end || t.footage_end_pts > end)
        t.footage_end_pts = end;
}

std::string short_range_text(const range_report& r) {
    if (r.missing_start_ms == 0 && r.missing_end_ms == 0)
        return "";
    std::string text = "presented range shorter than requested: ";
    if (r.missing_start_ms != 0)
        text += "starts " + seconds_text(r.missing_start_ms) + " s late";
    if (r.missing_start_ms != 0 && r.missing_end_ms != 0)
        text += ", ";
    if (r.missing_end_ms != 0)
        text += "ends " + seconds_text(r.missing_end_ms) + " s early";
    return text;
}

void write_instant(json_writer& j, const char* name, uint64_t pts) {
    instant_members(j, name, pts);
}

void write_range_json(json_writer& j, const range_report& r) {
    j.object("requested", [&] { span_members(j, r.requested); });
    if (!r.presented) {
        j.null("presented");
        return;
    }
    j.object("presented", [&] {
        write_instant(j, "start", r.shown.start_pts);
        write_instant(j, "end", r.shown.end_pts);
        // Taken from the report, not from end minus start, because closed gaps lengthen the
        // recording-time span but not the output.
        j.num("length_ms", r.length_ms);
        j.list("stretches", r.stretches, [&](const time_span& s) {
            span_members(j, s);
            j.str("begins", s.begins);
        });
        j.list("gaps", r.gaps, [&](const time_span& g) { span_members(j, g); });
    });
}
