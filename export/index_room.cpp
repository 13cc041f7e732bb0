// The room for moov: the first GOP's frames walked as the writer will
// index them (a sample table entry each, decode-time deltas in runs, a
// chunk at each change of track or after half a second or 1 MiB), and the
// range's GOPs counted in the catalogue.
#include "export/index_room.h"

#include <algorithm>

#include "export/case_details.h"
#include "export/range_totals.h"
#include "storage/record_format.h"

namespace {

// What moov takes whatever the samples: mvhd and udta with the recording
// time, and for each track its boxes, its sample entry with the decoder
// configuration, its edit list (a clock track and the chapter track count
// as tracks too).
constexpr uint64_t movie_bytes = 512;
constexpr uint64_t track_bytes = 384;
// Table bytes: an stsz entry a sample, an stts entry a run of equal
// deltas, an stss entry a key frame, an stco entry a chunk and an stsc
// entry each time the samples per chunk change.
constexpr uint64_t stsz_entry = 4;
constexpr uint64_t stts_entry = 8;
constexpr uint64_t stss_entry = 4;
constexpr uint64_t stco_entry = 4;
constexpr uint64_t stsc_entry = 12;
// A metadata item of the case details beyond its text, and a chapter (one
// where the recording resumes after a gap, at worst at every file): its
// sample's table entries, its title and its entry in the chapter list.
constexpr uint64_t metadata_item_bytes = 64;
constexpr uint64_t chapter_bytes = 96;
// The clock track: one cue a second, each its own chunk at worst.
constexpr uint64_t clock_bytes_per_second = stsz_entry + stts_entry + stco_entry + stsc_entry;
// The writer's chunks end at a change of track, or at about this much.
constexpr uint64_t chunk_max_ms = 500;
constexpr uint64_t chunk_max_bytes = 1 << 20;
constexpr uint64_t room_max = 256 << 20;

// One track's samples of the GOP as the writer would index them.
struct track_walk {
    uint64_t samples = 0;
    uint64_t runs = 0;
    uint64_t chunks = 0;
    uint64_t chunk_changes = 0;
    uint64_t last_pts = 0;
    uint64_t last_delta = UINT64_MAX;
    uint64_t chunk_start = 0;
    uint64_t chunk_bytes = 0;
    uint64_t chunk_samples = 0;
    uint64_t last_chunk_samples = 0;

    void end_chunk() {
        if (chunk_samples > 0 && chunk_samples != last_chunk_samples)
            ++chunk_changes;
        last_chunk_samples = chunk_samples;
        chunk_samples = 0;
    }

    void add(uint64_t pts, uint32_t bytes, bool other_track_between) {
        if (samples > 0) {
            const uint64_t delta = pts > last_pts ? pts - last_pts : 0;
            if (delta != last_delta)
                ++runs;
            last_delta = delta;
        }
        if (samples == 0 || other_track_between || pts - chunk_start >= chunk_max_ms ||
            chunk_bytes >= chunk_max_bytes) {
            end_chunk();
            ++chunks;
            chunk_start = pts;
            chunk_bytes = 0;
        }
        ++samples;
        ++chunk_samples;
        chunk_bytes += bytes;
        last_pts = pts;
    }

    // Table bytes of the walked samples; the last one's own stts entry
    // counts as a run.
    uint64_t bytes() {
        end_chunk();
        if (samples == 0)
            return 0;
        return samples * stsz_entry + (runs + 1) * stts_entry + chunks * stco_entry +
               chunk_changes * stsc_entry;
    }
};

// Table bytes of one GOP's frames; tracks counts the tracks they go to.
uint64_t gop_table_bytes(const uint8_t* gop, uint32_t len, uint64_t& tracks) {
    track_walk video;
    track_walk audio;
    int last_track = -1;
    for (uint32_t pos = 0; len - pos >= frame_header_size;) {
        const frame_header fh = decode_frame_header(gop + pos);
        if (fh.payload_len > len - pos - frame_header_size)
            break;
        pos += frame_header_size + fh.payload_len;
        const bool is_video = fh.type == frame_type_h264 || fh.type == frame_type_h265;
        if (!is_video && fh.type != frame_type_aac)
            continue;
        const int track = is_video ? 0 : 1;
        (is_video ? video : audio).add(fh.pts, fh.payload_len, last_track != track);
        last_track = track;
    }
    const uint64_t keys = video.samples > 0 ? stss_entry : 0;
    tracks = (video.samples > 0 ? 1 : 0) + (audio.samples > 0 ? 1 : 0);
    return video.bytes() + audio.bytes() + keys;
}

}  // namespace

uint64_t index_room(const export_task& task, const uint8_t* gop, uint32_t len) {
    const range_totals range = index_totals(task.cur_pts, task.end_pts);
    // The first GOP is read, so it counts even when the index missed it.
    const uint64_t gops = std::max<uint64_t>(range.gops, 1);
    uint64_t tracks = 0;
    uint64_t tables = gop_table_bytes(gop, len, tracks) * gops;
    tracks += 1;  // the chapter track
    if (task.clock_track) {
        tables += (range.covered_ms / 1000 + 1) * clock_bytes_per_second;
        tracks += 1;
    }
    tables += (range.files + 1) * chapter_bytes;
    for (const case_field& field : case_fields())
        tables += metadata_item_bytes + (task.details.*field.text).size();
    // A sixteenth more for GOPs that hold more frames than the first.
    const uint64_t room = movie_bytes + tracks * track_bytes + tables + tables / 16;
    return std::min(room, room_max);
}
