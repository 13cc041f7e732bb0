// What an output presents of its job's range: the stretches of presented
// pictures as they are written, the audio sample nearest the first of
// them, and the edits and chapters made from them at finish.
#include "export/presentation.h"

#include <algorithm>
#include <string>

#include "catalog/date_text.h"
#include "export/export_task.h"

namespace {

// A picture with no neighbour to measure its frame by is shown for 40 ms,
// as the writer shows a lone picture.
constexpr uint64_t lone_picture_ms = 40;
// The audio samples kept while the one nearest the start is looked for;
// only the latest of them can be it.
constexpr std::size_t max_audio_marks = 4096;

// Why a picture begins a stretch when it does: the first, then another
// file, then a closed gap before it, else a new time element.
stretch_cause cause_of(const presentation& p, bool other_file, bool gap) {
    if (p.stretches.empty())
        return stretch_cause::range_start;
    if (other_file)
        return stretch_cause::record_file;
    return gap ? stretch_cause::gap : stretch_cause::time_element;
}

// The audio sample nearest the first presented picture, once one recorded
// at or after it has been written, or, at the end (last_chance), the
// latest one before it.
void find_audio_start(presentation& p, bool last_chance) {
    if (p.audio_found || p.stretches.empty())
        return;
    const uint64_t at = p.stretches.front().start_pts;
    std::vector<audio_mark>& marks = p.audio_near_start;
    std::size_t j = 0;
    while (j < marks.size() && marks[j].pts < at)
        ++j;
    if (j == marks.size()) {
        if (!last_chance || marks.empty())
            return;
        j = marks.size() - 1;
    } else if (j > 0 && at - marks[j - 1].pts < marks[j].pts - at) {
        j -= 1;
    }
    p.audio_start = marks[j];
    p.audio_found = true;
    marks.clear();
    marks.shrink_to_fit();
}

uint64_t audio_frame_ms(const export_task& task) {
    const uint32_t rate = task.codec->aac_config.sample_rate;
    return rate > 0 ? 1024ull * 1000 / rate : 23;
}

void keep_first_error(export_task& task, int rc) {
    if (rc != 0 && task.write_error == 0)
        task.write_error = rc;
}

}  // namespace

bool presents_pictures(const export_task& task) {
    return !task.outputs.empty() || output_presents_pictures(task);
}

bool output_presents_pictures(const export_task& task) {
    return task.presented.pictures != 0;
}

bool presents(const export_task& task, uint64_t pts) {
    if (pts < task.output.begins_pts)
        return false;
    return task.whole_file || (pts >= task.start_pts && pts <= task.end_pts);
}

void note_gop(export_task& task) {
    const file_storage* f = task.cur_storage;
    if (!f)
        return;
    const auto elements = f->time_elements.find(main_stream_id);
    if (elements == f->time_elements.end())
        return;
    for (const time_element& e : elements->second) {
        if (e.start == task.read_ctx.gop_pts)
            task.presented.gop_begins_element = true;
    }
}

void note_picture(export_task& task, uint64_t pts) {
    presentation& p = task.presented;
    const bool gap = task.trace.gaps.size() > p.gaps_seen;
    const bool element = p.gop_begins_element;
    const bool other_file = p.file != task.cur_storage;
    p.gaps_seen = task.trace.gaps.size();
    p.gop_begins_element = false;
    p.file = task.cur_storage;
    p.pictures += 1;
    p.last_time = task.video_dts;
    if (p.stretches.empty() || other_file || gap || element) {
        const uint64_t step = p.stretches.empty() ? lone_picture_ms : p.stretches.back().step;
        p.stretches.push_back({cause_of(p, other_file, gap), pts, pts, step,
                               task.video_dts});
        if (p.stretches.size() == 1)
            find_audio_start(p, false);
        return;
    }
    presented_stretch& s = p.stretches.back();
    if (pts > s.last_pts) {
        s.step = pts - s.last_pts;
        s.last_pts = pts;
    }
}

void note_audio(export_task& task, uint64_t pts) {
    presentation& p = task.presented;
    if (p.audio_found)
        return;
    const uint64_t anchor = p.stretches.empty() ? task.start_pts : p.stretches.front().start_pts;
    std::vector<audio_mark>& marks = p.audio_near_start;
    if (pts <= anchor)
        marks.clear();
    if (marks.size() >= max_audio_marks)
        marks.erase(marks.begin(), marks.begin() + max_audio_marks / 2);
    marks.push_back({pts, task.audio_dts});
    find_audio_start(p, false);
}

uint64_t presented_start_pts(const presentation& p) {
    return p.stretches.empty() ? 0 : p.stretches.front().start_pts;
}

uint64_t presented_end_pts(const presentation& p) {
    return p.stretches.empty() ? 0 : p.stretches.back().last_pts + p.stretches.back().step;
}

uint64_t presented_length_ms(const presentation& p) {
    if (p.stretches.empty())
        return 0;
    return p.last_time + p.stretches.back().step - p.stretches.front().media_time;
}

void present_output(export_task& task) {
    presentation& p = task.presented;
    mp4_writer* w = task.mp4.writer;
    // A whole file is presented from its first sample, unless it goes into
    // parts: a part after a change may begin with pictures for the decoder.
    if ((task.whole_file && !task.writes_parts) || !w || p.stretches.empty() ||
        task.mp4.video_track < 0)
        return;
    const uint64_t first = p.stretches.front().media_time;
    const uint64_t length = presented_length_ms(p);
    keep_first_error(task, mp4::set_presentation(w, task.mp4.video_track, 0, first, length));
    if (task.mp4.clock_track >= 0)
        keep_first_error(task, mp4::set_presentation(w, task.mp4.clock_track, 0, first, length));
    find_audio_start(p, true);
    if (task.mp4.audio_track >= 0 && p.audio_found) {
        // Audio that only begins after the first picture waits for it.
        const uint64_t start = p.stretches.front().start_pts;
        const uint64_t late = p.audio_start.pts > start ? p.audio_start.pts - start : 0;
        const uint64_t empty = late > audio_frame_ms(task) ? late : 0;
        const uint64_t audio_length = length > empty ? length - empty : 1;
        keep_first_error(task, mp4::set_presentation(w, task.mp4.audio_track, empty,
                                                     p.audio_start.time, audio_length));
    }
    // Chapter names are texts inside the file: on the recorder's clock.
    std::vector<mp4::chapter_mark> chapters;
    for (const presented_stretch& s : p.stretches)
        chapters.push_back({s.media_time - first, format_recorder_text(s.start_pts)});
    keep_first_error(task, mp4::set_chapters(w, chapters));
}
