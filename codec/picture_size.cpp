// Picture size from H.264 and H.265 sequence parameter sets, read over
// their RBSP with the shared bit reader.
#include "codec/picture_size.h"

#include <cstdint>
#include <limits>

#include "codec/param_sets.h"
#include "common/log.h"

namespace {

// Enough for every field up to the cropping ones: an H.264 SPS with twelve
// scaling lists of the largest deltas stays under 1100 bytes.
constexpr size_t h264_rbsp_bytes = 2048;
constexpr size_t h265_rbsp_bytes = 1024;

// scaling_list (ITU-T H.264 7.3.2.1.1.1): only read to keep the position.
void skip_scaling_list(bit_reader& r, int size) {
    int32_t last_scale = 8;
    int32_t next_scale = 8;
    for (int j = 0; j < size; ++j) {
        if (next_scale != 0) {
            int32_t delta_scale = read_se(r);
            next_scale =
                static_cast<int32_t>((static_cast<int64_t>(last_scale) + delta_scale + 256) % 256);
        }
        if (next_scale != 0)
            last_scale = next_scale;
    }
}

// The rest of the chroma fields: qpprime_y_zero_transform_bypass_flag and
// the scaling matrices, twelve lists for 4:4:4 and eight otherwise.
void skip_h264_scaling_matrices(bit_reader& r, uint32_t chroma_format_idc) {
    skip_bits(r, 1);  // qpprime_y_zero_transform_bypass_flag
    if (read_bits(r, 1) == 0)
        return;  // seq_scaling_matrix_present_flag
    const int lists = chroma_format_idc == 3 ? 12 : 8;
    for (int i = 0; i < lists; ++i) {
        if (read_bits(r, 1))
            skip_scaling_list(r, i < 6 ? 16 : 64);
    }
}

void skip_pic_order_cnt(bit_reader& r) {
    uint32_t type = read_ue(r);
    if (type == 0) {
        read_ue(r);  // log2_max_pic_order_cnt_lsb_minus4
    } else if (type == 1) {
        skip_bits(r, 1);  // delta_pic_order_always_zero_flag
        read_se(r);       // offset_for_non_ref_pic
        read_se(r);       // offset_for_top_to_bottom_field
        uint32_t cycle = read_ue(r);
        // A damaged count can be near 2^32; past the end every code is 0,
        // so stopping there gives the same position for what follows.
        for (uint32_t i = 0; i < cycle && !bit_reader_exhausted(r); ++i)
            read_se(r);
    }
}

struct crop {
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
};

crop read_crop(bit_reader& r) {
    crop c;
    if (read_bits(r, 1)) {
        c.left = read_ue(r);
        c.right = read_ue(r);
        c.top = read_ue(r);
        c.bottom = read_ue(r);
    }
    return c;
}

// SubWidthC and SubHeightC (Table 6-1 of both standards); 1 and 1 for
// monochrome and for colour planes coded apart (ChromaArrayType 0).
struct chroma_units {
    uint32_t x = 1;
    uint32_t y = 1;
};

chroma_units chroma_subsampling(uint32_t chroma_format_idc, uint32_t separate_colour_plane) {
    if (separate_colour_plane != 0)
        return {};
    switch (chroma_format_idc) {
        case 1:
            return {2, 2};
        case 2:
            return {2, 1};
        default:
            return {};
    }
}

// Sizes are computed wide so that damaged offsets cannot wrap into a
// plausible value.
int32_t size_value(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return -1;
    return static_cast<int32_t>(v);
}

}  // namespace

picture_size parse_h264_sps(const uint8_t* sps, size_t len) {
    uint8_t rbsp[h264_rbsp_bytes];
    bit_reader r = make_bit_reader(rbsp, nal_to_rbsp(sps, len, rbsp, sizeof rbsp));
    const h264_sps_head head = read_h264_sps_head(r);
    if (h264_profile_has_chroma_info(head.profile_idc))
        skip_h264_scaling_matrices(r, head.chroma_format_idc);
    read_ue(r);  // log2_max_frame_num_minus4
    skip_pic_order_cnt(r);
    read_ue(r);       // max_num_ref_frames
    skip_bits(r, 1);  // gaps_in_frame_num_value_allowed_flag
    const int64_t width_mbs = int64_t{read_ue(r)} + 1;
    const int64_t height_map_units = int64_t{read_ue(r)} + 1;
    const int64_t frame_mbs_only = read_bits(r, 1);
    if (frame_mbs_only == 0)
        skip_bits(r, 1);  // mb_adaptive_frame_field_flag
    skip_bits(r, 1);      // direct_8x8_inference_flag
    const crop c = read_crop(r);

    // CropUnitX and CropUnitY (7.4.2.1.1): a field-coded frame crops in
    // units of two frame lines per chroma line.
    const chroma_units sub =
        chroma_subsampling(head.chroma_format_idc, head.separate_colour_plane_flag);
    const int64_t crop_x = sub.x;
    const int64_t crop_y = int64_t{sub.y} * (2 - frame_mbs_only);
    picture_size size;
    size.width = size_value(width_mbs * 16 - crop_x * (int64_t{c.left} + c.right));
    size.height = size_value((2 - frame_mbs_only) * height_map_units * 16 -
                             crop_y * (int64_t{c.top} + c.bottom));
    size.truncated = r.overrun;
    return size;
}

picture_size parse_h265_sps(const uint8_t* vps, size_t vps_len, const uint8_t* sps,
                            size_t sps_len) {
    uint8_t vps_rbsp[h265_rbsp_bytes];
    bit_reader v = make_bit_reader(vps_rbsp, nal_to_rbsp(vps, vps_len, vps_rbsp, sizeof vps_rbsp));
    const uint32_t vps_space = read_h265_vps_head(v).ptl.profile_space;

    uint8_t rbsp[h265_rbsp_bytes];
    bit_reader r = make_bit_reader(rbsp, nal_to_rbsp(sps, sps_len, rbsp, sizeof rbsp));
    const h265_sps_head s = read_h265_sps_head(r);
    if (s.ptl.profile_space != vps_space)
        log_write(
            "The value of general_profile_space in all the parameter sets must be identical.\n");
    // The conformance window counts in chroma samples (7.4.3.2.1).
    const chroma_units sub = chroma_subsampling(s.chroma_format_idc, s.separate_colour_plane_flag);
    picture_size size;
    size.width =
        size_value(int64_t{s.pic_width} - int64_t{sub.x} * (int64_t{s.conf_left} + s.conf_right));
    size.height =
        size_value(int64_t{s.pic_height} - int64_t{sub.y} * (int64_t{s.conf_top} + s.conf_bottom));
    size.truncated = r.overrun;
    return size;
}
