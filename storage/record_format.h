// The record file format on disk: file header, GOP index entries, GOP
// headers and frame headers, all little-endian and packed.
#pragma once

#include <cstdint>

constexpr uint32_t file_header_size = 512;
constexpr uint32_t max_gop_num = 20000;
constexpr uint64_t pts_limit = 4102419600000ULL;       // first unusable timestamp
constexpr uint32_t min_unfinished_max_len = 67108864;  // 64 MiB
constexpr uint32_t index_area_pos = 512;
constexpr uint16_t main_stream_id = 257;  // 0x0101: shown and exported
constexpr uint32_t frame_header_size = 20;

// GOP flag bits (version 2).
constexpr uint8_t gop_flag_carried = 0x02;
constexpr uint8_t gop_flag_start = 0x04;
constexpr uint8_t gop_flag_invalid = 0x10;

// Frame type codes.
constexpr uint8_t frame_type_h264 = 1;
constexpr uint8_t frame_type_h265 = 2;
constexpr uint8_t frame_type_aac = 4;

// file_header field offsets.
namespace file_header_field {
constexpr int flag = 0;        // 4
constexpr int ver = 4;         // 4
constexpr int len = 8;         // 4
constexpr int max_len = 12;    // 4
constexpr int local_no = 16;   // 1
constexpr int index_pos = 17;  // 4
constexpr int gop_num = 21;    // 2
}  // namespace file_header_field

// In-memory index entry: the fields of a version-2 index entry, whatever the
// file's version.
struct gop_index_entry {
    uint16_t stream_id = 0;
    uint32_t offset = 0;
    uint32_t frame_len = 0;
    uint16_t duration = 0;
    uint64_t pts = 0;
    uint32_t tag = 0;
    uint8_t flags = 0;
    uint32_t data_len = 0;
};

struct gop_header {
    uint8_t local_no = 0;
    uint16_t stream_id = 0;
    uint32_t frame_len = 0;
    uint16_t duration = 0;
    uint64_t pts = 0;
    uint32_t tag = 0;
    uint8_t flags = 0;
    uint32_t data_len = 0;
};

struct frame_header {
    uint64_t pts = 0;
    uint8_t type = 0;
    uint32_t payload_len = 0;
};

// 24 bytes in version 1, 29 in version 2.
uint32_t index_entry_size(uint32_t ver);
// 21 bytes in version 1, 26 in version 2.
uint32_t gop_header_size(uint32_t ver);
// Position of the first GOP: after the index area when index_pos is 512
// (480512 in version 1, 580512 in version 2), else 512.
uint32_t first_gop_pos(uint32_t ver, uint32_t index_pos);

// Decoders: p points at index_entry_size(ver) / gop_header_size(ver) /
// frame_header_size bytes. Version 1 gets flags 0 and data_len = frame_len.
gop_index_entry decode_index_entry(const uint8_t* p, uint32_t ver);
gop_header decode_gop_header(const uint8_t* p, uint32_t ver);
frame_header decode_frame_header(const uint8_t* p);
