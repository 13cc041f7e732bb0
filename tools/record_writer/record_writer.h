// Writes record files of every variant for tests, benchmarks and the
// record-directory maker: version 1 or 2; stored index, an index area with
// gop_num 0, or no index; finished or unfinished; any GOP flags and tags;
// several streams; foreign or truncated bytes after the last GOP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

struct rec_frame {
    uint64_t pts = 0;
    uint8_t type = 1;
    std::vector<uint8_t> payload;
};

struct rec_gop {
    uint16_t stream_id = 257;
    uint64_t pts = 0;
    uint16_t duration = 0;
    uint32_t tag = 0;
    uint8_t flags = 0;
    std::vector<rec_frame> frames;
    // Frame bytes exactly as given instead of encoding `frames` (damaged GOPs).
    std::optional<std::vector<uint8_t>> raw_data;
    // Header and index fields that lie about the data. data_len defaults to
    // the size of the frame bytes, frame_len to data_len; the frame bytes on
    // disk are padded with zeros or cut to frame_len.
    std::optional<uint32_t> frame_len;
    std::optional<uint32_t> data_len;
    std::optional<uint8_t> local_no;  // gop_header only; default the file's
};

// stored: index_pos 512, one entry per GOP (at most 20000); empty_area: the
// same reserved area with gop_num 0; none: index_pos 0, GOPs from 512.
enum class rec_index { stored, empty_area, none };

struct rec_file_spec {
    uint32_t ver = 2;
    rec_index index = rec_index::stored;
    bool finished = true;  // len = max_len = real size; else len 0
    uint8_t local_no = 1;
    std::vector<rec_gop> gops;
    std::vector<uint8_t> trailing;  // bytes after the last GOP
    // Header overrides, applied last.
    std::optional<uint32_t> flag;
    std::optional<uint32_t> header_ver;
    std::optional<uint32_t> len;
    std::optional<uint32_t> max_len;  // unfinished files default to 64 MiB
    std::optional<uint32_t> index_pos;
    std::optional<uint16_t> gop_num;
};

// The frames of one GOP, back to back, each behind its 20-byte header.
std::vector<uint8_t> encode_frames(const std::vector<rec_frame>& frames);
// One GOP: its gop_header and frame_len bytes, for hand-made trailing bytes
// (a truncated GOP, a GOP of another file).
std::vector<uint8_t> encode_gop(const rec_gop& gop, uint32_t ver, uint8_t local_no);
std::vector<uint8_t> build_record_file(const rec_file_spec& spec);
// false when the file cannot be written or would pass 2 GiB, beyond which
// the format's 32-bit positions cannot reach (split into several files).
bool write_record_file(const std::filesystem::path& path, const rec_file_spec& spec);
