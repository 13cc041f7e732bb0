// Hand-built H.264 and H.265 parameter sets and units, Annex-B framed, that
// the fuzz smoke runners build their seeds from: parameter sets that parse
// (with the longest paths through the SPS syntax), ready to splice into
// access units.
#pragma once

#include <cstdint>

#include "tests/support/bitstream_builder.h"

inline void append_unit(bytes& stream, const bytes& nal, bool long_start_code = true) {
    if (long_start_code)
        stream.push_back(0);
    stream.insert(stream.end(), {0, 0, 1});
    stream.insert(stream.end(), nal.begin(), nal.end());
}

// High profile with scaling lists, pic_order_cnt_type 1 and cropping: the
// longest path through the SPS syntax.
inline bytes h264_high_sps(uint32_t id) {
    bit_builder b;
    b.put(0x67, 8);
    b.put(100, 8);
    b.put(0, 8);
    b.put(40, 8);
    b.ue(id);
    b.ue(3);  // chroma_format_idc, with separate_colour_plane_flag
    b.put(0, 1);
    b.ue(2);
    b.ue(2);
    b.put(0, 1);
    b.put(1, 1);  // seq_scaling_matrix_present_flag
    for (int i = 0; i < 8; ++i) {
        b.put(i % 3 != 1, 1);
        if (i % 3 == 1)
            continue;
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
            b.se((j % 7) - 3);
    }
    b.ue(0);
    b.ue(1);  // pic_order_cnt_type 1
    b.put(0, 1);
    b.se(-2);
    b.se(3);
    b.ue(3);
    for (int i = 0; i < 3; ++i)
        b.se(i - 1);
    b.ue(2);
    b.put(0, 1);
    b.ue(119);
    b.ue(33);
    b.put(0, 1);  // frame_mbs_only_flag 0
    b.put(1, 1);
    b.put(1, 1);
    b.put(1, 1);  // frame_cropping_flag
    for (uint32_t v : {1u, 2u, 0u, 4u})
        b.ue(v);
    return escape(b.finish());
}

inline bytes h264_baseline_sps(uint32_t id) {
    bit_builder b;
    b.put(0x67, 8);
    b.put(66, 8);
    b.put(0xC0, 8);
    b.put(30, 8);
    b.ue(id);
    b.ue(0);
    b.ue(0);
    b.ue(2);
    b.ue(1);
    b.put(0, 1);
    b.ue(19);
    b.ue(14);
    b.put(1, 1);
    b.put(1, 1);
    b.put(0, 1);
    return escape(b.finish());
}

inline bytes h264_pps(uint32_t id) {
    bit_builder b;
    b.put(0x68, 8);
    b.ue(id);
    b.ue(0);
    return escape(b.finish());
}

inline void put_ptl(bit_builder& b, uint32_t max_sub_layers_minus1) {
    b.put(0, 2);
    b.put(1, 1);
    b.put(2, 5);
    b.put(0x20000000, 32);
    b.put(0xB00000000001ull, 48);
    b.put(120, 8);
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i)
        b.put(i == 0 ? 3 : 1, 2);
    if (max_sub_layers_minus1 > 0)
        b.put(0, 2 * static_cast<int>(8 - max_sub_layers_minus1));
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (i == 0) {  // sub-layer profile fields: 88 bits
            b.put(0x0123456789ABCDEFull, 64);
            b.put(0xABCDEF, 24);
        }
        b.put(90, 8);
    }
}

inline bytes h265_vps(uint32_t id) {
    bit_builder b;
    b.put(0x4001, 16);
    b.put(id, 4);
    b.put(3, 2);
    b.put(0, 6);
    b.put(2, 3);
    b.put(1, 1);
    b.put(0xFFFF, 16);
    put_ptl(b, 2);
    return escape(b.finish());
}

inline bytes h265_sps(uint32_t id) {
    bit_builder b;
    b.put(0x4201, 16);
    b.put(0, 4);
    b.put(2, 3);
    b.put(1, 1);
    put_ptl(b, 2);
    b.ue(id);
    b.ue(1);
    b.ue(1920);
    b.ue(1088);
    b.put(1, 1);
    for (uint32_t v : {0u, 0u, 0u, 4u})
        b.ue(v);
    b.ue(2);
    b.ue(2);
    return escape(b.finish());
}

inline bytes h265_pps(uint32_t id) {
    bit_builder b;
    b.put(0x4401, 16);
    b.ue(id);
    return escape(b.finish());
}

// Access units with every kind of unit the paths look at: an AUD, two SPS
// and two PPS (H.264) or VPS, SPS and two PPS (H.265), SEI, a key slice and
// a non-key slice.
inline bytes h264_access_unit() {
    bytes s;
    append_unit(s, {0x09, 0xF0});
    append_unit(s, h264_high_sps(0));
    append_unit(s, h264_baseline_sps(1), false);
    append_unit(s, h264_pps(0));
    append_unit(s, h264_pps(1), false);
    append_unit(s, {0x06, 0x05, 0x01, 0x80});
    append_unit(s, {0x65, 0x88, 0x84, 0x00, 0x21, 0x00, 0x00});
    append_unit(s, {0x41, 0x9A, 0x02});
    return s;
}

inline bytes h265_access_unit() {
    bytes s;
    append_unit(s, {0x46, 0x01, 0x50});
    append_unit(s, h265_vps(0));
    append_unit(s, h265_sps(0));
    append_unit(s, h265_pps(0));
    append_unit(s, h265_pps(5), false);
    append_unit(s, {0x4E, 0x01, 0x05, 0x01, 0x80});
    append_unit(s, {0x26, 0x01, 0xAF, 0x00, 0x10});
    append_unit(s, {0x02, 0x01, 0xD0, 0x00, 0x00, 0x00});
    return s;
}
