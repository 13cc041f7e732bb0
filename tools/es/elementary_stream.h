// Splits elementary streams into the units a recorder stores: H.264 / H.265
// Annex-B streams into access units (with their parameter sets and SEI),
// ADTS streams into frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

enum class es_codec { h264, h265 };

struct access_unit {
    std::vector<uint8_t> data;  // Annex-B bytes, start codes included
    bool key = false;           // holds an IDR (H.264) / IRAP (H.265) picture
};

std::vector<access_unit> split_access_units(const std::vector<uint8_t>& stream, es_codec codec);
// Each frame with its ADTS header; stops at the first bad syncword or a
// frame that runs past the end.
std::vector<std::vector<uint8_t>> split_adts_frames(const std::vector<uint8_t>& stream);
// Sample rate of an ADTS frame's header, 0 when unknown.
int adts_sample_rate(const std::vector<uint8_t>& frame);
// false when the file cannot be read.
bool read_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& out);
