// Splitting of Annex-B H.264 / H.265 streams into access units and of ADTS
// streams into frames, for tests, benchmarks and the record maker.
#include "tools/es/elementary_stream.h"

#include <array>
#include <fstream>
#include <iterator>

namespace {

struct nal_span {
    size_t begin = 0;    // first byte of the start code
    size_t payload = 0;  // first byte after the start code (the NAL header)
};

// Every 00 00 01 start code, widened to 00 00 00 01 when a zero precedes it.
std::vector<nal_span> find_nal_units(const std::vector<uint8_t>& s) {
    std::vector<nal_span> units;
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        size_t begin = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
        units.push_back({begin, i + 3});
        i += 2;
    }
    return units;
}

enum class nal_role { opens_unit, prefix, slice_start, slice_continue, other };

struct nal_info {
    nal_role role = nal_role::other;
    bool key = false;
};

// H.264: 9 access unit delimiter; 6 SEI, 7 SPS, 8 PPS, 13-18 come before
// the first slice of a picture; 1-5 slices, a new picture when
// first_mb_in_slice (ue) is 0, i.e. its first bit is 1.
nal_info classify_h264(const uint8_t* p, size_t n) {
    int type = p[0] & 0x1F;
    if (type == 9)
        return {nal_role::opens_unit, false};
    if (type == 6 || type == 7 || type == 8 || (type >= 13 && type <= 18))
        return {nal_role::prefix, false};
    if (type >= 1 && type <= 5) {
        bool first = n > 1 && (p[1] & 0x80) != 0;
        return {first ? nal_role::slice_start : nal_role::slice_continue, type == 5};
    }
    return {};
}

// H.265: 35 access unit delimiter; 32-34 parameter sets, 39 prefix SEI and
// 41-44, 48-55 come before the first slice; 0-31 slices, a new picture when
// first_slice_segment_in_pic_flag (first bit after the 2-byte header) is 1.
nal_info classify_h265(const uint8_t* p, size_t n) {
    int type = (p[0] >> 1) & 0x3F;
    if (type == 35)
        return {nal_role::opens_unit, false};
    if ((type >= 32 && type <= 34) || type == 39 || (type >= 41 && type <= 44) ||
        (type >= 48 && type <= 55))
        return {nal_role::prefix, false};
    if (type <= 31) {
        bool first = n > 2 && (p[2] & 0x80) != 0;
        return {first ? nal_role::slice_start : nal_role::slice_continue, type >= 16 && type <= 23};
    }
    return {};
}

constexpr std::array<int, 13> adts_rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

std::vector<access_unit> split_access_units(const std::vector<uint8_t>& stream, es_codec codec) {
    std::vector<access_unit> units;
    std::vector<nal_span> nals = find_nal_units(stream);
    size_t unit_begin = 0;
    bool open = false;       // an access unit has been started
    bool has_slice = false;  // ... and holds a slice
    bool key = false;
    auto close_unit = [&](size_t end) {
        if (open) {
            units.push_back({std::vector<uint8_t>(stream.begin() + static_cast<long>(unit_begin),
                                                  stream.begin() + static_cast<long>(end)),
                             key});
        }
        unit_begin = end;
        open = true;
        has_slice = false;
        key = false;
    };
    for (size_t i = 0; i < nals.size(); ++i) {
        size_t end = i + 1 < nals.size() ? nals[i + 1].begin : stream.size();
        if (nals[i].payload >= end)
            continue;  // start code with nothing after it
        const uint8_t* p = stream.data() + nals[i].payload;
        size_t n = end - nals[i].payload;
        nal_info info = codec == es_codec::h264 ? classify_h264(p, n) : classify_h265(p, n);
        bool starts_new =
            !open || info.role == nal_role::opens_unit ||
            (has_slice && (info.role == nal_role::prefix || info.role == nal_role::slice_start));
        if (starts_new)
            close_unit(nals[i].begin);
        if (info.role == nal_role::slice_start || info.role == nal_role::slice_continue)
            has_slice = true;
        key = key || info.key;
    }
    if (open)
        close_unit(stream.size());
    return units;
}

std::vector<std::vector<uint8_t>> split_adts_frames(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    while (stream.size() - pos >= 7) {
        const uint8_t* p = stream.data() + pos;
        if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0)
            break;
        size_t frame_length = (static_cast<size_t>(p[3] & 0x03) << 11) |
                              (static_cast<size_t>(p[4]) << 3) | (p[5] >> 5);
        if (frame_length < 7 || frame_length > stream.size() - pos)
            break;
        frames.emplace_back(p, p + frame_length);
        pos += frame_length;
    }
    return frames;
}

int adts_sample_rate(const std::vector<uint8_t>& frame) {
    if (frame.size() < 3)
        return 0;
    size_t index = (frame[2] >> 2) & 0x0F;
    return index < adts_rates.size() ? adts_rates[index] : 0;
}

bool read_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
