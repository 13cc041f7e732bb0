// The boxes of an MP4 file (ISO/IEC 14496-12, -14, -15 and the timed text
// of 14496-17) written into a byte buffer: one function per box type, named
// after its four-character code, and the in-memory track index they are
// written from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4/box_buffer.h"
#include "mp4/sample_table.h"

namespace mp4 {

// What the writer keeps of one track: its description and the index of
// every sample written to it.
struct track_index {
    bool video = false;
    bool text = false;  // a timed-text track; neither flag: audio
    bool chapter = false;  // with text: the movie's chapter track (QuickTime text)
    uint8_t object_type = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t channels = 0;
    uint16_t bits_per_sample = 0;
    uint32_t sample_rate = 0;
    std::vector<uint8_t> config;  // avcC / hvcC payload, or the AudioSpecificConfig

    sample_table samples;      // sizes, decode times (ms), composition offsets, sync, chunks
    uint64_t chunk_bytes = 0;  // in the last chunk
    int64_t chunk_start = 0;   // dts of the last chunk's first sample
};

// Values derived from a track's index when the movie is finished.
struct track_timing {
    uint64_t last_duration = 0;   // the last sample's stts delta
    uint64_t media_duration = 0;  // mdhd: sum of the sample durations
    bool edit = false;            // write an edit list
    uint64_t empty_edit = 0;      // presentation time before the first sample
    uint64_t media_time = 0;      // media time where presentation starts
    uint64_t media_edit = 0;      // from media_time to the end of the last sample presented
    uint64_t track_duration = 0;  // tkhd: sum of the edits
    uint32_t buffer_size = 0;     // esds bufferSizeDB: the largest sample
    uint32_t max_bitrate = 0;     // esds: peak over any one second
    uint32_t avg_bitrate = 0;     // esds: over the whole track, above 0
    bool co64 = false;            // chunk offsets need 64 bits
};

// A chapter of the movie: where it starts in movie time and its title.
struct chapter_mark {
    uint64_t start_ms = 0;
    std::string title;  // UTF-8
};

struct movie_info {
    uint64_t creation_time = 0;  // seconds since 1904-01-01
    uint64_t modification_time = 0;
    uint64_t duration = 0;       // mvhd: the longest track
    uint64_t data_offset = 0;    // file offset of the first byte of media data
    std::string recording_time;  // ISO 8601 for udta's ©day and first key; empty: none
    // Further keys of udta's mdta metadata with their UTF-8 texts, in order.
    std::vector<std::pair<std::string, std::string>> metadata;
    std::vector<chapter_mark> chapters;  // udta/chpl; empty: none
    uint32_t chapter_track_id = 0;       // referenced from the video track's tref; 0: none
};

constexpr uint32_t ftyp_size = 32;
constexpr uint32_t mp4_language_und = 0x55C4;  // ISO 639-2 "und", 5 bits a letter

void ftyp(box_buffer& b);
// A chapter track's sample: the 16-bit length, the title and its encoding
// (an encd atom saying UTF-8), as QuickTime text samples are laid out.
std::vector<uint8_t> chapter_sample(const std::string& title);
// The whole moov of the movie; offsets of chunks are data_offset + chunk.offset.
void moov(box_buffer& b, const movie_info& movie, const std::vector<track_index>& tracks,
          const std::vector<track_timing>& timings);
// The header of an mdat of this total size: 8 bytes, or 16 with a 64-bit size.
void mdat_header(box_buffer& b, uint64_t total_size);
uint32_t mdat_header_size(uint64_t payload_size);

// The 16.16 sample rate of an audio sample entry; 0 for rates that do not
// fit in 16 bits, where readers take the rate from the AudioSpecificConfig.
uint32_t mp4a_sample_rate_field(uint32_t rate);

}  // namespace mp4
