// Splitting of Annex-B H.264 / H.265 streams into access units and of ADTS
// streams into frames, for tests, benchmarks and the record maker.
#include "tools/es/elementary_stream.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "codec/adts.h"
#include "codec/annexb_scan.h"
#include "codec/nal_types.h"

namespace {

enum class nal_role { opens_unit, prefix, slice_start, slice_continue, other };

struct nal_info {
    nal_role role = nal_role::other;
    bool key = false;
};

// H.264: the access unit delimiter opens a unit; SEI, SPS, PPS and the
// types from the SPS extension to 18 come before the first slice of a
// picture; slices begin a new picture when first_mb_in_slice (ue) is 0,
// i.e. its first bit is 1.
nal_info classify_h264(const uint8_t* p, size_t n) {
    const uint8_t type = h264_nal_type(p[0]);
    if (type == h264_nal_access_unit_delimiter)
        return {nal_role::opens_unit, false};
    if (type == h264_nal_sei || type == h264_nal_sps || type == h264_nal_pps ||
        h264_is_sps_extension_or_reserved(type))
        return {nal_role::prefix, false};
    if (h264_is_slice(type)) {
        bool first = n > 1 && (p[1] & 0x80) != 0;
        return {first ? nal_role::slice_start : nal_role::slice_continue,
                type == h264_nal_idr_slice};
    }
    return {};
}

// H.265: the access unit delimiter opens a unit; parameter sets, prefix
// SEI and the types 41-44 and 48-55 come before the first slice; slices
// begin a new picture when first_slice_segment_in_pic_flag (first bit
// after the 2-byte header) is 1.
nal_info classify_h265(const uint8_t* p, size_t n) {
    const uint8_t type = h265_nal_type(p[0]);
    if (type == h265_nal_access_unit_delimiter)
        return {nal_role::opens_unit, false};
    if (h265_is_parameter_set(type) || type == h265_nal_prefix_sei ||
        h265_is_reserved_or_unspecified_prefix(type))
        return {nal_role::prefix, false};
    if (h265_is_picture(type)) {
        bool first = n > 2 && (p[2] & 0x80) != 0;
        return {first ? nal_role::slice_start : nal_role::slice_continue, h265_is_irap(type)};
    }
    return {};
}

// The ADTS header at p, `left` bytes before the end; read_adts_header
// reads no more than its first 7.
bool header_at(const uint8_t* p, size_t left, adts_frame_header& h) {
    return read_adts_header(p, static_cast<uint32_t>(std::min<size_t>(left, 7)), h);
}

}  // namespace

std::vector<access_unit> split_access_units(const std::vector<uint8_t>& stream, es_codec codec) {
    std::vector<access_unit> units;
    // Streams of up to 4 GiB, as a scan takes them.
    const auto len = static_cast<uint32_t>(stream.size());
    annexb_scan scan;
    if (!scan_annexb(stream.data(), len, nullptr, 0, scan))
        return units;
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
    for_each_nal_unit(stream.data(), len, scan.start_code_ends, [&](const nal_unit& u) {
        if (u.begin >= u.end)
            return;  // start code with nothing after it
        const uint8_t* p = stream.data() + u.begin;
        size_t n = u.end - u.begin;
        nal_info info = codec == es_codec::h264 ? classify_h264(p, n) : classify_h265(p, n);
        bool starts_new =
            !open || info.role == nal_role::opens_unit ||
            (has_slice && (info.role == nal_role::prefix || info.role == nal_role::slice_start));
        if (starts_new)
            close_unit(u.start);
        if (info.role == nal_role::slice_start || info.role == nal_role::slice_continue)
            has_slice = true;
        key = key || info.key;
    });
    if (open)
        close_unit(stream.size());
    return units;
}

std::vector<std::vector<uint8_t>> split_adts_frames(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    while (stream.size() - pos >= 7) {
        const uint8_t* p = stream.data() + pos;
        adts_frame_header h;
        header_at(p, stream.size() - pos, h);
        if (!h.syncword || h.frame_length < 7 || h.frame_length > stream.size() - pos)
            break;
        frames.emplace_back(p, p + h.frame_length);
        pos += h.frame_length;
    }
    return frames;
}

int adts_sample_rate(const std::vector<uint8_t>& frame) {
    adts_frame_header h;
    if (!header_at(frame.data(), frame.size(), h))
        return 0;
    return static_cast<int>(adts_sampling_frequency(h.sampling_index));
}

bool read_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
