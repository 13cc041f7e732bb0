// The MP4 writer: appends samples to the media data as they come (gathered
// into large writes), keeps their index in memory, and at finish writes
// moov in front of the media data (fast start) through the file callbacks:
// in the room kept for it, in room opened at the file's head where the file
// allows it, else by moving the media data.
#include "mp4/mp4_writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "mp4/mp4_boxes.h"

using mp4::box_buffer;
using mp4::chapter_mark;
using mp4::sample_entry;
using mp4::sample_table;
using mp4::track_index;
using mp4::track_timing;

// How a track is presented when the caller says so (set_presentation):
// from movie time empty_ms, its media from media_start for duration ms.
struct track_edit {
    bool set = false;
    uint64_t empty_ms = 0;
    uint64_t media_start = 0;  // on the track's own timeline, as its samples were given
    uint64_t duration = 0;     // 0: to the end of its media
};

// Media bytes not yet written: parts in file order, each either borrowed
// from the caller or copied into `staging`, which never moves.
struct gathered_media {
    std::vector<mp4_io_part> parts;
    std::unique_ptr<uint8_t[]> staging;
    size_t staged = 0;   // bytes of staging in use
    uint64_t bytes = 0;  // of all parts
};

struct mp4_writer {
    mp4_writer_io io{};
    void* file = nullptr;
    gathered_media gathered;
    bool in_batch = false;
    uint64_t space_end = 0;  // disk space asked for up to here (reserve_space)
    std::vector<track_index> tracks;
    uint64_t data_start = 0;         // file offset of the first media byte while writing
    uint64_t data_size = 0;          // media bytes appended so far
    uint64_t written = 0;            // of them, handed to the file (the rest is gathered)
    uint64_t samples = 0;            // indexed so far, of every track
    int last_track = -1;             // track of the sample written last
    int error = 0;                   // the first error a callback reported
    uint64_t creation_time = 0;      // seconds since 1904, as mvhd holds them
    uint64_t modification_time = 0;  // the moment the writer was made
    std::string recording_time;      // ISO 8601 for udta, empty for none
    std::vector<track_edit> edits;   // by track; shorter than tracks when not all are set
    std::vector<chapter_mark> chapters;
    std::vector<std::pair<std::string, std::string>> metadata;  // add_metadata, in order
};

namespace mp4 {
namespace {

// Chunks end at a change of track, or at about half a second or 1 MiB, so
// that a player reads in large runs without seeking far between tracks.
constexpr uint64_t chunk_max_bytes = 1 << 20;
constexpr int64_t chunk_max_ms = 500;
// Fast start moves the media data in blocks of this size.
constexpr uint64_t move_block = 4 << 20;
constexpr uint32_t default_room_unit = 4096;
constexpr uint64_t free_header_size = 8;
constexpr uint64_t seconds_1904_to_1970 = 2082844800;
// A one-sample video track shows its frame for one frame time at the
// recorder's 25 frames per second.
constexpr uint64_t single_video_sample_ms = 40;
constexpr uint32_t aac_frame_samples = 1024;
// A lone text sample with nothing after it to end it: one cue, one second.
constexpr uint64_t single_text_sample_ms = 1000;
constexpr size_t config_max_bytes = 1 << 20;
// Small parts are copied here; a gather write goes out once this much is
// gathered, while the borrowed bytes are still in the processor's cache.
constexpr size_t staging_bytes = 64 << 10;
constexpr uint64_t gather_write_bytes = 256 << 10;
// Disk space is asked for ahead of the media data, once 1 MiB of it is
// written, as far as it has come so far up to 64 MiB: a short output does
// not ask for (and give back) space it never uses, a long one asks seldom.
constexpr uint64_t space_step_min = 1 << 20;
constexpr uint64_t space_step_max = 64 << 20;

// Between ftyp and the media data while writing: a free box and an mdat
// header whose size 0 means "to the end of the file". moov replaces both.
constexpr uint8_t placeholder[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e',
                                     0, 0, 0, 0, 'm', 'd', 'a', 't'};

int add_track(mp4_writer* w, track_index&& t) {
    try {
        w->tracks.push_back(std::move(t));
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    return static_cast<int>(w->tracks.size() - 1);
}

bool copy_config(track_index& t, const void* config, size_t len) {
    if (config == nullptr || len == 0 || len > config_max_bytes)
        return false;
    const auto* p = static_cast<const uint8_t*>(config);
    t.config.assign(p, p + len);
    return true;
}

// add_track with the decoder configuration copied in as given; -1 for an
// empty or oversized one, mp4_error_no_memory when it cannot be copied.
int add_track_with_config(mp4_writer* w, track_index&& t, const void* config, size_t len) {
    try {
        if (!copy_config(t, config, len))
            return -1;
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    return add_track(w, std::move(t));
}

// Writes `bytes` of media data at the end of what was written, asking for
// disk space ahead of them first, a step at a time; keeps the first error.
template <class Write>
void write_media(mp4_writer* w, uint64_t bytes, Write write) {
    const uint64_t from = w->data_start + w->written;
    const uint64_t to = from + bytes;
    if (w->io.reserve_space && to > w->space_end && w->written >= space_step_min) {
        const uint64_t start = std::max(from, w->space_end);
        const uint64_t step = std::clamp(w->written, space_step_min, space_step_max);
        w->io.reserve_space(w->file, start, to - start + step);
        w->space_end = to + step;
    }
    w->error = write();
    w->written += bytes;
}

// Writes the gathered parts; keeps the first error.
int write_gathered(mp4_writer* w) {
    gathered_media& g = w->gathered;
    if (w->error == 0 && !g.parts.empty()) {
        write_media(w, g.bytes, [w, &g] {
            if (w->io.write_parts)
                return w->io.write_parts(w->file, g.parts.data(), g.parts.size());
            for (const mp4_io_part& p : g.parts) {
                if (const int rc = w->io.write(w->file, p.data, p.bytes))
                    return rc;
            }
            return 0;
        });
    }
    g.parts.clear();
    g.staged = 0;
    g.bytes = 0;
    return w->error;
}

// Appends media bytes behind those gathered: borrowed, or copied into
// staging, or (too large for it) written at once after the gathered ones.
// Writes what is gathered once there is enough. 0, or the first error.
int gather(mp4_writer* w, const void* data, size_t bytes, bool borrow) {
    gathered_media& g = w->gathered;
    if (bytes == 0)
        return w->error;
    if (g.parts.size() == mp4_io_max_parts || (!borrow && bytes > staging_bytes - g.staged))
        write_gathered(w);
    if (!borrow && bytes > staging_bytes) {
        if (w->error == 0)
            write_media(w, bytes, [w, data, bytes] { return w->io.write(w->file, data, bytes); });
        return w->error;
    }
    if (borrow) {
        g.parts.push_back(mp4_io_part{data, bytes});
    } else {
        uint8_t* to = g.staging.get() + g.staged;
        std::memcpy(to, data, bytes);
        g.staged += bytes;
        // Copies made one after the other stay one part.
        mp4_io_part* last = g.parts.empty() ? nullptr : &g.parts.back();
        if (last && static_cast<const uint8_t*>(last->data) + last->bytes == to)
            last->bytes += bytes;
        else
            g.parts.push_back(mp4_io_part{to, bytes});
    }
    g.bytes += bytes;
    if (g.bytes >= gather_write_bytes)
        write_gathered(w);
    return w->error;
}

// Appends one sample to the index; false (index unchanged) when memory runs out.
bool index_sample(mp4_writer* w, int track, uint32_t size, int64_t pts, int64_t dts, int flags) {
    track_index& t = w->tracks[track];
    if (!t.samples.empty())
        dts = std::max(dts, t.samples.last_dts());  // stts cannot go back in time
    pts = std::max(pts, dts);                       // ctts offsets are unsigned here
    const bool new_chunk = w->last_track != track || t.samples.empty() ||
                           t.chunk_bytes >= chunk_max_bytes || dts - t.chunk_start >= chunk_max_ms;
    // Every AAC frame decodes on its own: audio samples are all sync
    // samples whatever the flags (an empty stss would say none is).
    const bool sync = (flags & mp4_sample_key) || !t.video;
    const auto cts = static_cast<uint32_t>(std::min<int64_t>(pts - dts, UINT32_MAX));
    if (!t.samples.append(size, dts, cts, sync, new_chunk, w->data_size))
        return false;
    if (new_chunk) {
        t.chunk_bytes = 0;
        t.chunk_start = dts;
    }
    t.chunk_bytes += size;
    w->last_track = track;
    return true;
}

// The duration of a sample with no successor to measure it by.
uint64_t default_duration(const track_index& t) {
    if (t.text)
        return single_text_sample_ms;
    if (t.video || t.sample_rate == 0)
        return single_video_sample_ms;
    const uint64_t ms = (aac_frame_samples * 1000ull + t.sample_rate / 2) / t.sample_rate;
    return std::max<uint64_t>(ms, 1);
}

// The last sample lasts as long as the last non-zero delta before it. A
// text sample lasts to the end of the other tracks (others_end, in media
// time) when they end later: the last cue stays up under the last frame.
uint64_t last_duration(const track_index& t, uint64_t others_end) {
    if (t.text) {
        const auto last = static_cast<uint64_t>(t.samples.last_dts());
        return others_end > last ? others_end - last : default_duration(t);
    }
    const uint64_t delta = t.samples.last_nonzero_delta();
    return delta > 0 ? delta : default_duration(t);
}

// esds rates: the largest sample, the peak bit rate over any one second
// window and the mean, never 0 because readers divide by them.
void set_rates(const track_index& t, track_timing& tt) {
    uint64_t total = 0, window = 0, peak = 0;
    sample_table::cursor head(t.samples);
    sample_table::cursor tail(t.samples);
    sample_entry begin = tail.next();
    for (uint32_t i = 0; i < t.samples.count(); ++i) {
        const sample_entry e = head.next();
        tt.buffer_size = std::max(tt.buffer_size, e.size);
        total += e.size;
        window += e.size;
        while (e.dts - begin.dts >= 1000) {
            window -= begin.size;
            begin = tail.next();
        }
        peak = std::max(peak, window);
    }
    const uint64_t avg = tt.media_duration > 0 ? total * 8 * 1000 / tt.media_duration : 0;
    const uint64_t avg_bits = std::max<uint64_t>(avg, 1);
    tt.avg_bitrate = static_cast<uint32_t>(std::min<uint64_t>(avg_bits, UINT32_MAX));
    const uint64_t max_bits = std::max(peak * 8, avg_bits);
    tt.max_bitrate = static_cast<uint32_t>(std::min<uint64_t>(max_bits, UINT32_MAX));
}

// The first composition time and where the latest presentation ends, in
// media time, over samples that are reordered.
void reordered_span(const track_index& t, const track_timing& tt, uint64_t& first_ct,
                    uint64_t& end_ct) {
    const uint32_t n = t.samples.count();
    sample_table::cursor c(t.samples);
    sample_entry cur = c.next();
    for (uint32_t i = 0; i < n; ++i) {
        const sample_entry next = i + 1 < n ? c.next() : sample_entry{};
        const uint64_t duration =
            i + 1 < n ? static_cast<uint64_t>(next.dts - cur.dts) : tt.last_duration;
        const uint64_t ct = static_cast<uint64_t>(cur.dts - t.samples.first_dts()) + cur.cts;
        first_ct = std::min(first_ct, ct);
        end_ct = std::max(end_ct, ct + duration);
        cur = next;
    }
}

track_timing time_track(const track_index& t, uint64_t others_end) {
    track_timing tt;
    if (t.samples.empty()) {
        if (!t.video && !t.text)
            set_rates(t, tt);
        return tt;
    }
    tt.last_duration = last_duration(t, others_end);
    tt.media_duration =
        static_cast<uint64_t>(t.samples.last_dts() - t.samples.first_dts()) + tt.last_duration;
    // Composition times in media time. Reordered samples can end their
    // presentation after the last decode time, so the media edit runs to
    // the latest end, not to the media duration.
    uint64_t first_ct = t.samples.has_cts() ? UINT64_MAX : 0;
    uint64_t end_ct = tt.media_duration;
    if (t.samples.has_cts())
        reordered_span(t, tt, first_ct, end_ct);
    const int64_t first_pts = t.samples.first_dts() + static_cast<int64_t>(first_ct);
    // Samples are presented at their own times: an empty edit covers the
    // time before the first one, and the media edit starts at its
    // composition time. Times before 0 cannot be presented and are cut.
    tt.media_time = first_ct;
    tt.media_edit = end_ct - first_ct;
    tt.empty_edit = first_pts > 0 ? static_cast<uint64_t>(first_pts) : 0;
    tt.edit = tt.empty_edit > 0 || tt.media_time > 0;
    tt.track_duration = tt.empty_edit + tt.media_edit;
    if (!t.video && !t.text)
        set_rates(t, tt);
    return tt;
}

// A track the caller presents in its own way: one edit from the media time
// of media_start, for its duration but no further than the media presented
// by default reaches, after an empty edit of empty_ms. An edit that finds
// no media left is an empty one (at least 1 ms).
void apply_edit(const track_index& t, const track_edit& e, track_timing& tt) {
    if (t.samples.empty())
        return;
    const auto first = static_cast<uint64_t>(t.samples.first_dts());
    const uint64_t end = tt.media_time + tt.media_edit;
    const uint64_t start = std::max(e.media_start, first) - first;
    const uint64_t left = end > start ? end - start : 0;
    tt.media_time = start;
    tt.media_edit = e.duration == 0 ? left : std::min(e.duration, left);
    tt.empty_edit = tt.media_edit == 0 ? std::max<uint64_t>(e.empty_ms, 1) : e.empty_ms;
    tt.edit = true;
    tt.track_duration = tt.empty_edit + tt.media_edit;
}

// The timing of every track: audio and video first, then text tracks up to
// where those end (the last decode time plus the last sample's duration),
// each presented as set_presentation said when it did; the chapter track
// last, its last chapter lasting to the end of the movie.
std::vector<track_timing> time_tracks(const std::vector<track_index>& tracks,
                                      const std::vector<track_edit>& edits) {
    std::vector<track_timing> timings(tracks.size());
    const auto present = [&](size_t i) {
        if (i < edits.size() && edits[i].set)
            apply_edit(tracks[i], edits[i], timings[i]);
    };
    uint64_t others_end = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const track_index& t = tracks[i];
        if (t.text)
            continue;
        timings[i] = time_track(t, 0);
        if (!t.samples.empty()) {
            const uint64_t end =
                static_cast<uint64_t>(t.samples.last_dts()) + timings[i].last_duration;
            others_end = std::max(others_end, end);
        }
        present(i);
    }
    uint64_t movie_end = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].text && !tracks[i].chapter) {
            timings[i] = time_track(tracks[i], others_end);
            present(i);
        }
        if (!tracks[i].chapter)
            movie_end = std::max(movie_end, timings[i].track_duration);
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].chapter)
            timings[i] = time_track(tracks[i], movie_end);
    }
    return timings;
}

// The track id moov gives track i: audio and video in their order, then
// text tracks in theirs.
uint32_t track_id_of(const std::vector<track_index>& tracks, size_t i) {
    uint32_t id = 1;
    for (size_t j = 0; j < tracks.size(); ++j) {
        if (!tracks[j].text && (tracks[i].text || j < i))
            ++id;
        if (tracks[j].text && tracks[i].text && j < i)
            ++id;
    }
    return id;
}

uint64_t room_unit(const mp4_writer* w) {
    const uint32_t unit = w->io.room_unit ? w->io.room_unit(w->file) : 0;
    return unit != 0 && (unit & (unit - 1)) == 0 ? unit : default_room_unit;
}

// How far the media data has to go back so that ftyp, moov and the mdat
// header fit in front of it, leaving between moov and mdat either no gap
// or one a free box fills: 0 when they fit where the data lies (room
// reserved at creation); in opened room (unit > 0) a multiple of the unit;
// when the data is moved (unit 0), as little as that allows.
uint64_t media_shift(const mp4_writer* w, uint64_t moov_size, uint64_t header, uint64_t unit) {
    const uint64_t head = ftyp_size + moov_size + header;
    uint64_t shift = head > w->data_start ? head - w->data_start : 0;
    if (unit != 0)
        shift = (shift + unit - 1) / unit * unit;
    for (;;) {
        const uint64_t gap = w->data_start + shift - head;
        if (gap == 0 || gap >= free_header_size)
            return shift;
        shift += unit != 0 ? unit : free_header_size - gap;
    }
}

// moov as measured for its final chunk offsets: the movie and track
// timings it is made from and the size of each of its boxes, so that it
// can be written out in pieces without being held whole.
struct moov_plan {
    movie_info movie;
    std::vector<track_timing> timings;
    std::vector<uint64_t> box_sizes;
    uint64_t size = 0;
};

// Measures moov with its final chunk offsets for media data shifted as
// media_shift says. Choosing co64 grows moov, which moves the media data
// further, so the choice is repeated until it holds.
int measure_moov(const mp4_writer* w, uint64_t unit, moov_plan& plan) {
    movie_info& movie = plan.movie;
    movie.creation_time = w->creation_time;
    movie.modification_time = w->modification_time;
    movie.recording_time = w->recording_time;
    movie.metadata = w->metadata;
    movie.chapters = w->chapters;
    for (size_t i = 0; i < w->tracks.size(); ++i) {
        if (w->tracks[i].chapter)
            movie.chapter_track_id = track_id_of(w->tracks, i);
    }
    for (const auto& tt : plan.timings)
        movie.duration = std::max(movie.duration, tt.track_duration);
    const uint64_t header = mdat_header_size(w->data_size);
    for (;;) {
        box_buffer probe = box_buffer::measuring();
        moov(probe, movie, w->tracks, plan.timings);
        if (!probe.ok)
            return -1;
        movie.data_offset = w->data_start + media_shift(w, probe.size(), header, unit);
        bool changed = false;
        for (size_t i = 0; i < w->tracks.size(); ++i) {
            const sample_table& samples = w->tracks[i].samples;
            if (plan.timings[i].co64 || samples.chunk_count() == 0)
                continue;
            if (movie.data_offset + samples.last_chunk_offset() > UINT32_MAX) {
                plan.timings[i].co64 = true;
                changed = true;
            }
        }
        if (changed)
            continue;
        plan.size = probe.size();
        plan.box_sizes = std::move(probe.box_sizes);
        return 0;
    }
}

int write_at(mp4_writer* w, uint64_t offset, const void* data, uint64_t bytes) {
    if (int rc = w->io.seek(w->file, offset))
        return rc;
    return w->io.write(w->file, data, bytes);
}

// Moves the media data `shift` bytes towards the end, last block first, so
// no block overwrites data not yet moved and it works inside one file.
int shift_media_data(mp4_writer* w, uint64_t shift) {
    if (w->data_size == 0 || shift == 0)
        return 0;
    std::vector<uint8_t> block;
    try {
        block.resize(std::min(w->data_size, move_block));
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    uint64_t left = w->data_size;
    while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        const uint64_t from = w->data_start + left - n;
        if (int rc = w->io.seek(w->file, from))
            return rc;
        if (int rc = w->io.read(w->file, block.data(), n))
            return rc;
        if (int rc = write_at(w, from + shift, block.data(), n))
            return rc;
        left -= n;
    }
    return 0;
}

// moov measured for media data shifted as media_shift says for the unit.
int plan_moov(const mp4_writer* w, uint64_t unit, moov_plan& plan) {
    try {
        plan.timings = time_tracks(w->tracks, w->edits);
        return measure_moov(w, unit, plan);
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
}

// Writes moov at the file's position as planned, a piece at a time.
int write_moov(mp4_writer* w, const moov_plan& plan) {
    try {
        box_buffer out(plan.box_sizes, [w](const uint8_t* data, size_t bytes) {
            return w->io.write(w->file, data, bytes);
        });
        moov(out, plan.movie, w->tracks, plan.timings);
        if (const int rc = out.flush())
            return rc;
        return out.ok && out.size() == plan.size ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
}

// A free box of `size` bytes at the file's position, its zeros written a
// block at a time.
int write_free(mp4_writer* w, uint64_t size) {
    constexpr uint64_t zeros_block = 64 << 10;
    if (size == 0)
        return 0;
    std::vector<uint8_t> zeros;
    box_buffer header;
    try {
        zeros.assign(std::min(size, zeros_block), 0);
        header.u32(static_cast<uint32_t>(size));
        header.fourcc("free");
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    if (const int rc = w->io.write(w->file, header.bytes.data(), header.bytes.size()))
        return rc;
    for (uint64_t left = size - free_header_size; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, zeros.size());
        if (const int rc = w->io.write(w->file, zeros.data(), n))
            return rc;
        left -= n;
    }
    return 0;
}

// moov, a free box over the gap and the mdat header in front of the media
// data shifted by `shift`; ftyp too when `with_ftyp` (opened room moved it).
int write_head(mp4_writer* w, uint64_t shift, const moov_plan& plan, const box_buffer& mdat_box,
               bool with_ftyp) {
    const uint64_t free_size =
        w->data_start + shift - mdat_box.bytes.size() - ftyp_size - plan.size;
    if (with_ftyp) {
        box_buffer head;
        try {
            ftyp(head);
        } catch (const std::bad_alloc&) {
            return mp4_error_no_memory;
        }
        if (const int rc = write_at(w, 0, head.bytes.data(), head.bytes.size()))
            return rc;
    } else if (const int rc = w->io.seek(w->file, ftyp_size)) {
        return rc;
    }
    if (const int rc = write_moov(w, plan))
        return rc;
    if (const int rc = write_free(w, free_size))
        return rc;
    return w->io.write(w->file, mdat_box.bytes.data(), mdat_box.bytes.size());
}

// The fast start in three ways, cheapest first: in the room reserved at
// creation when moov fits there; in room opened at the head of the file;
// by moving the media data. Only the last reads and writes media bytes.
int write_index(mp4_writer* w) {
    box_buffer mdat_box;
    try {
        const uint64_t header = mdat_header_size(w->data_size);
        mdat_header(mdat_box, header + w->data_size);
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    const uint64_t header = mdat_box.bytes.size();
    if (w->io.insert_room) {
        const uint64_t unit = room_unit(w);
        moov_plan plan;
        if (int rc = plan_moov(w, unit, plan))
            return rc;
        const uint64_t shift = media_shift(w, plan.size, header, unit);
        if (shift == 0)
            return write_head(w, 0, plan, mdat_box, false);
        const int rc = w->io.insert_room(w->file, 0, shift);
        if (rc == 0)
            return write_head(w, shift, plan, mdat_box, true);
        if (rc != mp4_io_unsupported)
            return rc;
    }
    moov_plan plan;
    if (int rc = plan_moov(w, 0, plan))
        return rc;
    const uint64_t shift = media_shift(w, plan.size, header, 0);
    if (int rc = shift_media_data(w, shift))
        return rc;
    return write_head(w, shift, plan, mdat_box, false);
}

// A sample of the parts: indexed, then gathered (borrowed where allowed and
// worth it), and written at once outside a batch.
int append_sample(mp4_writer* w, int track, const mp4_io_part* parts, size_t count, int64_t pts,
                  int64_t dts, int flags, bool may_borrow) {
    if (w == nullptr)
        return -1;
    if (track < 0 || static_cast<size_t>(track) >= w->tracks.size())
        return mp4_error_bad_track;
    if (w->error != 0)
        return w->error;
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].bytes > 0 && parts[i].data == nullptr)
            return -1;
        bytes += parts[i].bytes;
    }
    if (bytes > UINT32_MAX)
        return -1;
    if (!index_sample(w, track, static_cast<uint32_t>(bytes), pts, dts, flags))
        return mp4_error_no_memory;
    w->samples += 1;
    int rc = 0;
    for (size_t i = 0; i < count && rc == 0; ++i) {
        const bool borrow = may_borrow && parts[i].bytes > mp4_copied_part_max;
        rc = gather(w, parts[i].data, parts[i].bytes, borrow);
        w->data_size += parts[i].bytes;
    }
    if (rc == 0 && !w->in_batch)
        rc = write_gathered(w);
    return rc;
}

// The chapter track, made at finish: its samples, the chapters' titles,
// go behind the media data, each at its chapter's start in movie time.
int write_chapter_track(mp4_writer* w) {
    if (w->chapters.empty())
        return 0;
    track_index t;
    t.text = true;
    t.chapter = true;
    const int track = add_track(w, std::move(t));
    if (track < 0)
        return track;
    for (const chapter_mark& c : w->chapters) {
        std::vector<uint8_t> sample;
        try {
            sample = chapter_sample(c.title);
        } catch (const std::bad_alloc&) {
            return mp4_error_no_memory;
        }
        const mp4_io_part part{sample.data(), sample.size()};
        const auto at = static_cast<int64_t>(c.start_ms);
        if (const int rc = append_sample(w, track, &part, 1, at, at, mp4_sample_key, false))
            return rc;
    }
    return 0;
}

}  // namespace

mp4_writer* create(const mp4_writer_io& io, void* file) {
    auto* w = new (std::nothrow) mp4_writer;
    if (w == nullptr)
        return nullptr;
    w->io = io;
    w->file = file;
    w->creation_time = static_cast<uint64_t>(std::time(nullptr)) + seconds_1904_to_1970;
    w->modification_time = w->creation_time;
    box_buffer head;
    try {
        // Both are used up to these sizes and no further: gathering never
        // allocates.
        w->gathered.parts.reserve(mp4_io_max_parts);
        w->gathered.staging = std::make_unique_for_overwrite<uint8_t[]>(staging_bytes);
        ftyp(head);
        head.append(placeholder, sizeof placeholder);
    } catch (const std::bad_alloc&) {
        delete w;
        return nullptr;
    }
    if (w->io.write(w->file, head.bytes.data(), head.bytes.size()) != 0) {
        delete w;
        return nullptr;
    }
    w->data_start = head.bytes.size();
    return w;
}

uint64_t size_bound(const mp4_writer* w, uint64_t more_samples, uint64_t more_bytes,
                    uint64_t more_index) {
    // A sample takes at most a size (stsz), a time and an offset from its
    // decode time (stts, ctts), a sync entry (stss) and a chunk of its own
    // (stco or co64, stsc); a track's boxes and the movie's around them
    // take less than the allowances, their records and texts aside.
    constexpr uint64_t per_sample = 4 + 8 + 8 + 4 + 8 + 12;
    constexpr uint64_t per_track = 2 << 10;
    constexpr uint64_t per_movie = 8 << 10;
    constexpr uint64_t per_text = 64;
    uint64_t index = per_movie + more_index + (w->samples + more_samples) * per_sample;
    for (const track_index& t : w->tracks)
        index += per_track + t.config.size();
    index += 2 * (w->recording_time.size() + per_text);
    for (const auto& [key, text] : w->metadata)
        index += key.size() + text.size() + per_text;
    for (const chapter_mark& c : w->chapters)
        index += 2 * (c.title.size() + per_text);
    // moov in the room kept for it, or in front of the media data with the
    // room finish opens (whole units, a free box in the rest).
    const uint64_t head = ftyp_size + index + 16 + 2 * room_unit(w);
    return std::max(w->data_start, head) + w->data_size + more_bytes;
}

int reserve_index(mp4_writer* w, uint64_t bytes) {
    constexpr uint64_t max_reserve = 1ull << 30;
    constexpr uint64_t zeros_block = 64 << 10;
    if (w == nullptr || w->data_size != 0 || w->data_start != ftyp_size + sizeof placeholder ||
        bytes > max_reserve) {
        return -1;
    }
    if (bytes == 0)
        return 0;
    // The placeholder's free box grows by `bytes`; the mdat header follows it.
    std::vector<uint8_t> block;
    box_buffer header;
    try {
        block.assign(std::min(bytes, zeros_block), 0);
        header.u32(static_cast<uint32_t>(free_header_size + bytes));
        header.fourcc("free");
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    int rc = write_at(w, ftyp_size, header.bytes.data(), header.bytes.size());
    for (uint64_t left = bytes; rc == 0 && left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        rc = w->io.write(w->file, block.data(), n);
        left -= n;
    }
    if (rc == 0)
        rc = w->io.write(w->file, placeholder + free_header_size, free_header_size);
    if (rc != 0) {
        w->error = rc;
        return rc;
    }
    w->data_start += bytes;
    return 0;
}

int add_video_track(mp4_writer* w, uint8_t object_type, int32_t width, int32_t height,
                    const void* config, size_t config_len) {
    if (w == nullptr || (object_type != mp4_object_h264 && object_type != mp4_object_h265)) {
        return -1;
    }
    if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF)
        return -1;
    track_index t;
    t.video = true;
    t.object_type = object_type;
    t.width = static_cast<uint16_t>(width);
    t.height = static_cast<uint16_t>(height);
    return add_track_with_config(w, std::move(t), config, config_len);
}

int add_audio_track(mp4_writer* w, uint8_t object_type, int channel_count, int bits_per_sample,
                    int sample_rate, const void* config, size_t config_len) {
    if (w == nullptr || object_type != mp4_object_aac)
        return -1;
    if (channel_count < 0 || channel_count > 0xFFFF || bits_per_sample < 0 ||
        bits_per_sample > 0xFFFF || sample_rate <= 0) {
        return -1;
    }
    track_index t;
    t.object_type = object_type;
    t.channels = static_cast<uint16_t>(channel_count);
    t.bits_per_sample = static_cast<uint16_t>(bits_per_sample);
    t.sample_rate = static_cast<uint32_t>(sample_rate);
    return add_track_with_config(w, std::move(t), config, config_len);
}

int add_text_track(mp4_writer* w, int32_t width, int32_t height) {
    if (w == nullptr || width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF)
        return -1;
    track_index t;
    t.text = true;
    t.width = static_cast<uint16_t>(width);
    t.height = static_cast<uint16_t>(height);
    return add_track(w, std::move(t));
}

int set_recording_time(mp4_writer* w, const std::string& iso_text) {
    if (w == nullptr || iso_text.size() > max_recording_time_len)
        return -1;
    try {
        w->recording_time = iso_text;
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    return 0;
}

int add_metadata(mp4_writer* w, const std::string& key, const std::string& text) {
    if (w == nullptr || key.empty() || key.size() > max_metadata_key_len ||
        text.size() > max_metadata_text_len)
        return -1;
    try {
        w->metadata.emplace_back(key, text);
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    return 0;
}

int write_sample(mp4_writer* w, int track, const void* data, size_t bytes, int64_t pts, int64_t dts,
                 int flags) {
    const mp4_io_part part{data, bytes};
    return append_sample(w, track, &part, 1, pts, dts, flags, false);
}

int write_sample_parts(mp4_writer* w, int track, const mp4_io_part* parts, size_t count,
                       int64_t pts, int64_t dts, int flags) {
    return append_sample(w, track, parts, count, pts, dts, flags, w != nullptr && w->in_batch);
}

void begin_batch(mp4_writer* w) {
    if (w != nullptr)
        w->in_batch = true;
}

int end_batch(mp4_writer* w) {
    if (w == nullptr)
        return -1;
    w->in_batch = false;
    return write_gathered(w);
}

int finish(mp4_writer* w) {
    if (w == nullptr)
        return -1;
    w->in_batch = false;
    int rc = write_gathered(w);
    if (rc == 0)
        rc = write_chapter_track(w);
    if (rc == 0)
        rc = write_index(w);
    delete w;
    return rc;
}

int set_creation_time(mp4_writer* w, uint64_t unix_ms) {
    if (w == nullptr)
        return -1;
    w->creation_time = unix_ms / 1000 + seconds_1904_to_1970;
    return 0;
}

int set_presentation(mp4_writer* w, int track, uint64_t empty_ms, uint64_t media_start,
                     uint64_t duration) {
    if (w == nullptr)
        return -1;
    if (track < 0 || static_cast<size_t>(track) >= w->tracks.size())
        return mp4_error_bad_track;
    try {
        if (w->edits.size() <= static_cast<size_t>(track))
            w->edits.resize(static_cast<size_t>(track) + 1);
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    w->edits[static_cast<size_t>(track)] = track_edit{true, empty_ms, media_start, duration};
    return 0;
}

int set_chapters(mp4_writer* w, const std::vector<chapter_mark>& chapters) {
    if (w == nullptr)
        return -1;
    for (size_t i = 0; i < chapters.size(); ++i) {
        if (chapters[i].title.size() > max_chapter_title_len ||
            (i > 0 && chapters[i].start_ms <= chapters[i - 1].start_ms)) {
            return -1;
        }
    }
    try {
        w->chapters = chapters;
    } catch (const std::bad_alloc&) {
        return mp4_error_no_memory;
    }
    return 0;
}

}  // namespace mp4
