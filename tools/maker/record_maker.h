// The record-directory maker: turns elementary streams into record files
// as a recorder would write them (timestamps at the stream's rate, GOPs from
// key frame to key frame with the audio of their span, files split by size,
// gaps, invalid GOPs and time markers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/es/elementary_stream.h"
#include "tools/record_writer/record_writer.h"

// A {"ts":N} text put into the first video frame of one GOP, inside an SEI
// user-data-unregistered NAL unit so that decoders pass over it.
struct time_marker {
    int gop = 0;          // GOP number over the whole recording, from 0
    uint64_t ts = 0;      // the value written
    bool own_pts = true;  // write the frame's own pts instead of ts
};

struct maker_options {
    std::filesystem::path out_dir;
    std::string name = "record";  // files NAME_000.bin, NAME_001.bin, ...
    std::filesystem::path video;  // Annex-B stream; empty for none
    es_codec codec = es_codec::h264;
    double fps = 25.0;
    std::filesystem::path audio;  // ADTS stream; empty for none
    int repeat = 1;               // the streams played this many times back to back
    uint64_t start_pts = 0;       // pts of the first frame
    uint32_t ver = 2;
    rec_index index = rec_index::stored;
    bool finished = true;
    uint8_t local_no = 1;
    uint32_t tag = 0;               // tag of every GOP
    uint32_t audio_gop_ms = 1000;   // GOP length when there is no video
    int gops_per_file = 0;          // 0: no limit
    uint64_t file_bytes = 0;        // GOP bytes per file before a split; 0: no limit
    uint64_t gap_ms = 0;            // added to the timestamps at every new file
    std::vector<int> invalid_gops;  // GOP numbers flagged invalid (0x10)
    std::vector<time_marker> markers;
    bool mark_every_frame = false;  // every video frame carries its own pts
};

// The streams of one recording, already split.
struct maker_input {
    std::vector<access_unit> video;
    es_codec codec = es_codec::h264;
    std::vector<std::vector<uint8_t>> audio;  // ADTS frames
    int sample_rate = 0;
};

// One written (or planned) record file.
struct made_file {
    std::filesystem::path path;
    rec_file_spec spec;
    uint64_t start_pts = 0;  // first GOP's pts
    uint64_t end_pts = 0;    // last GOP's pts + duration
};

// "YYYY-MM-DD HH:MM:SS" in local time, or a pts in ms given as digits
// only; false when the text is neither.
bool parse_start_text(const std::string& text, uint64_t& pts);

// Reads and splits the streams named by options; false with error set.
bool load_maker_input(const maker_options& options, maker_input& input, std::string& error);

// The GOPs of stream 257 for input, before any split, gap or marker.
std::vector<rec_gop> build_gops(const maker_options& options, const maker_input& input);

// Splits, shifts by the gaps, flags and marks the GOPs into files (not
// written yet); false with error set when there is nothing to write or
// when asked damage cannot be made (a GOP number past the recording, an
// invalid GOP in version 1, a marker without video).
bool plan_records(const maker_options& options, const maker_input& input,
                  std::vector<made_file>& files, std::string& error);

// Loads, plans and writes; false with error set.
bool make_records(const maker_options& options, std::vector<made_file>& files, std::string& error);

// payload with an SEI NAL unit holding text put in front of its first
// picture NAL unit (at the end when it has none).
std::vector<uint8_t> insert_sei_text(const std::vector<uint8_t>& payload, es_codec codec,
                                     const std::string& text);
