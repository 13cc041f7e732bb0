// Access units rearranged or damaged as some cameras and encoders emit
// them: every NAL unit of an Annex-B payload through a change of the test's
// own, a user-data SEI to put in front of a unit, and a Baseline SPS with a
// chosen crop. Header-only, free of the test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bitstream_builder.h"

// The NAL unit type of a unit that begins with its start code.
inline int nal_type_after_start_code(const bytes& unit, bool h265) {
    size_t i = 0;
    while (i < unit.size() && unit[i] == 0)
        ++i;
    if (i + 1 >= unit.size())
        return -1;
    const uint8_t header = unit[i + 1];
    return h265 ? (header >> 1) & 0x3F : header & 0x1F;
}

// The payload with every unit (from its start code, a 4-byte one
// included, to the next) replaced by change(type, unit); bytes before the
// first start code are kept.
inline bytes rewrite_units(const bytes& au, bool h265,
                           const std::function<bytes(int type, const bytes& unit)>& change) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    if (starts.empty())
        return au;
    bytes out(au.begin(), au.begin() + static_cast<long>(starts[0]));
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : au.size();
        const bytes unit(au.begin() + static_cast<long>(starts[k]),
                         au.begin() + static_cast<long>(end));
        const bytes replaced = change(nal_type_after_start_code(unit, h265), unit);
        out.insert(out.end(), replaced.begin(), replaced.end());
    }
    return out;
}

// An H.264 SEI with one user_data_unregistered message holding text, as
// cameras put their own data in front of the parameter sets.
inline bytes h264_user_data_sei(const std::string& text) {
    bytes rbsp = {0x06, 0x05, static_cast<uint8_t>(16 + text.size())};
    for (uint8_t i = 0; i < 16; ++i)
        rbsp.push_back(static_cast<uint8_t>(0xA0 + i));  // uuid_iso_iec_11578
    rbsp.insert(rbsp.end(), text.begin(), text.end());
    rbsp.push_back(0x80);  // rbsp_trailing_bits
    return cat({{0, 0, 0, 1}, escape(rbsp)});
}

// A Baseline SPS (id 0) of width x height in macroblocks of 16, cropped by
// crop_x luma columns on the left and on the right; with its start code.
inline bytes h264_baseline_sps(uint32_t width, uint32_t height, uint32_t crop_x) {
    bit_builder b;
    b.put(0x67, 8);
    b.put(66, 8);
    b.put(0xC0, 8);
    b.put(30, 8);  // level_idc
    b.ue(0);       // seq_parameter_set_id
    b.ue(0);       // log2_max_frame_num_minus4
    b.ue(2);       // pic_order_cnt_type
    b.ue(1);       // max_num_ref_frames
    b.put(0, 1);
    b.ue(width / 16 - 1);
    b.ue(height / 16 - 1);
    b.put(1, 1);  // frame_mbs_only_flag
    b.put(1, 1);  // direct_8x8_inference_flag
    b.put(crop_x != 0, 1);
    if (crop_x != 0) {
        b.ue(crop_x / 2);  // in chroma samples
        b.ue(crop_x / 2);
        b.ue(0);
        b.ue(0);
    }
    b.put(0, 1);  // vui_parameters_present_flag
    return cat({{0, 0, 0, 1}, escape(b.finish())});
}
