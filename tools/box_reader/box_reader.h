// A small MP4 box reader for structural checks of written files: the
// top-level boxes, a box found by its path, and a track's sample table.
// Free of any test framework, so that the fuzz targets use it too (the
// test assertions built on it are in tests/support/box_walker.h).
//
//     std::vector<uint8_t> bytes;
//     if (!boxes::load(path, bytes)) ...
//     boxes::box stsz = boxes::find(bytes, "moov/trak[0]/mdia/minf/stbl/stsz");
//     boxes::sample_table t;
//     std::string error;
//     if (!boxes::read_sample_table(bytes, 0, t, &error)) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace boxes {

// One box: its four-character type and where it lies in the file.
struct box {
    std::string type;     // "" when not found
    uint64_t offset = 0;  // of its first header byte
    uint64_t size = 0;    // whole box, header included (a 64-bit size when it has one)
    uint64_t header = 0;  // 8, or 16 with a 64-bit size
    bool found() const { return !type.empty(); }
    uint64_t payload() const { return offset + header; }  // first byte after the header
    uint64_t end() const { return offset + size; }
};

// Reads a whole file; false when it cannot be read.
bool load(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

// The boxes at the top level, in file order. A box whose size is under its
// header or runs past the end ends the list and sets *error when given.
std::vector<box> top_level(const std::vector<uint8_t>& bytes, std::string* error = nullptr);

// The children of a container box (moov, trak, mdia, minf, stbl, dinf,
// edts, udta, tref, gmhd, meta, ilst and its items, stsd, dref and the
// sample entries avc1, hvc1, mp4a, tx3g).
std::vector<box> children(const std::vector<uint8_t>& bytes, const box& parent);

// A box by its path from the top level: names separated by '/', each with
// an optional [n] that picks the n-th (from 0) child of that type, as in
// "moov/trak[1]/mdia/minf/stbl/stsd/mp4a/esds". Not found: type "".
box find(const std::vector<uint8_t>& bytes, const std::string& path);

// The sample table of track n (the n-th trak of moov), decoded from stsz,
// stco/co64, stsc, stts, stss, mdhd and elst.
struct sample_table {
    std::string handler;                  // hdlr handler_type: "vide", "soun"
    uint32_t timescale = 0;               // mdhd
    uint64_t media_duration = 0;          // mdhd, in timescale units
    std::vector<uint64_t> offsets;        // file offset of each sample
    std::vector<uint64_t> sizes;          // bytes of each sample
    std::vector<uint64_t> times;          // decode time of each sample, timescale units
    std::vector<uint64_t> durations;      // stts delta of each sample
    bool has_stss = false;                // false: every sample is a sync sample
    std::vector<uint32_t> sync;           // stss entries (1-based sample numbers)
    bool has_co64 = false;                // chunk offsets as co64 rather than stco
    std::vector<uint64_t> chunk_offsets;  // stco / co64
    // elst: the empty edit (movie time units) before the first media edit,
    // and that edit's media_time (-1 when there is no media edit).
    bool has_elst = false;
    uint64_t empty_edit = 0;
    int64_t media_time = 0;
    uint64_t edit_duration = 0;  // sum of all edit durations
    // Whether sample i is a sync sample by stss (all are when it is absent).
    bool is_sync(size_t i) const;
};

// false, with *error saying which box was missing or inconsistent. The
// work and memory it takes grow with the boxes' sizes alone; data_limit
// bounds the bytes the samples may span, so that a small stsz of one size
// for billions of samples is refused too.
bool read_sample_table(const std::vector<uint8_t>& bytes, int track, sample_table& out,
                       std::string* error = nullptr, uint64_t data_limit = UINT64_MAX);

}  // namespace boxes
