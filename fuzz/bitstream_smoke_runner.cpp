// Bounded fuzzing of the bitstream parsers without libFuzzer: deterministic
// mutations of hand-built access units, parameter sets and ADTS frames fed
// to the same entry as the fuzz target, quick enough for CI.
#include <algorithm>
#include <random>
#include <vector>

#include "fuzz/bitstream_fuzz.h"
#include "fuzz/smoke_run.h"
#include "tests/support/bitstream_builder.h"

namespace {

void append_unit(bytes& stream, const bytes& nal, bool long_start_code = true) {
    if (long_start_code)
        stream.push_back(0);
    stream.insert(stream.end(), {0, 0, 1});
    stream.insert(stream.end(), nal.begin(), nal.end());
}

// High profile with scaling lists, pic_order_cnt_type 1 and cropping: the
// longest path through the SPS syntax.
bytes h264_high_sps(uint32_t id) {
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

bytes h264_baseline_sps(uint32_t id) {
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

bytes h264_pps(uint32_t id) {
    bit_builder b;
    b.put(0x68, 8);
    b.ue(id);
    b.ue(0);
    return escape(b.finish());
}

bytes h264_access_unit() {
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

void put_ptl(bit_builder& b, uint32_t max_sub_layers_minus1) {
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

bytes h265_vps(uint32_t id) {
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

bytes h265_sps(uint32_t id) {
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

bytes h265_pps(uint32_t id) {
    bit_builder b;
    b.put(0x4401, 16);
    b.ue(id);
    return escape(b.finish());
}

bytes h265_access_unit() {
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

// Enough parameter sets to fill the stores' unit counts and bytes.
bytes many_parameter_sets() {
    bytes s;
    for (uint32_t id = 0; id < 16; ++id)
        append_unit(s, h265_vps(id), false);
    for (uint32_t id = 0; id < 70; ++id)
        append_unit(s, h265_pps(id), false);
    for (uint32_t id : {3u, 4u}) {
        bytes long_pps = h264_pps(id);
        long_pps.insert(long_pps.end(), 2000, 0x5A);
        append_unit(s, long_pps);
    }
    for (uint32_t id = 0; id < 34; ++id)
        append_unit(s, h264_baseline_sps(id), false);
    return s;
}

// ADTS frames: one whose raw data block starts with a program config
// element (with a CRC), then a plain one.
bytes adts_frames() {
    bit_builder pce;
    pce.put(5, 3);
    pce.put(0, 4);
    pce.put(1, 2);
    pce.put(4, 4);
    pce.put(2, 4);  // front
    pce.put(1, 4);  // side
    pce.put(1, 4);  // back
    pce.put(1, 2);  // lfe
    pce.put(1, 3);  // assoc
    pce.put(1, 4);  // cc
    pce.put(1, 1);
    pce.put(3, 4);
    pce.put(1, 1);
    pce.put(2, 4);
    pce.put(1, 1);
    pce.put(5, 3);
    for (int i = 0; i < 4; ++i)
        pce.put(0x10 | i, 5);
    pce.put(0, 4);
    pce.put(0, 4);
    pce.put(0x11, 5);
    pce.align();
    pce.put(3, 8);
    for (char c : {'a', 'b', 'c'})
        pce.put(static_cast<uint8_t>(c), 8);
    pce.put(7, 3);
    pce.align();
    // channel_configuration 0 where the PCE describes the channels
    return cat({adts_with_block(pce.out, 0, true),
                adts_with_block({0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C}, 2)});
}

std::vector<bytes> seeds() {
    return {h264_access_unit(), h265_access_unit(), many_parameter_sets(),
            adts_frames(),      h264_high_sps(0),   h265_sps(0),
            h265_vps(0)};
}

// Bytes that start codes, emulation prevention and headers are made of.
const uint8_t interesting[] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x08, 0x40, 0x42,
                               0x44, 0x65, 0x67, 0x68, 0x80, 0xF1, 0xFF};

void mutate(bytes& b, const std::vector<bytes>& all, std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        const size_t at = b.empty() ? 0 : rng() % b.size();
        switch (rng() % 8) {
            case 0:  // flip one bit
                if (!b.empty())
                    b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a random byte
                if (!b.empty())
                    b[at] = static_cast<uint8_t>(rng());
                break;
            case 2:  // a byte that matters to the syntax
                if (!b.empty())
                    b[at] = interesting[rng() % sizeof interesting];
                break;
            case 3: {  // a start code or an emulation-prevention sequence
                const uint8_t third = rng() % 2 ? 1 : 3;
                b.insert(b.begin() + static_cast<long>(at), {0, 0, third});
                break;
            }
            case 4:  // cut the input
                b.resize(rng() % (b.size() + 1));
                break;
            case 5: {  // delete a range
                const size_t n = b.empty() ? 0 : rng() % (b.size() - at + 1);
                b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
                break;
            }
            case 6: {  // repeat a range: more, longer and repeated parameter sets
                if (b.empty())
                    break;
                const size_t n = 1 + rng() % std::min<size_t>(b.size() - at, 512);
                const bytes part(b.begin() + static_cast<long>(at),
                                 b.begin() + static_cast<long>(at + n));
                b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), part.begin(),
                         part.end());
                break;
            }
            default: {  // splice in another seed
                const bytes& other = all[rng() % all.size()];
                b.insert(b.begin() + static_cast<long>(at), other.begin(), other.end());
                break;
            }
        }
    }
}

}  // namespace

// Usage: rec2mp4_bitstream_fuzz_smoke [RUNS [SEED]] | --seeds DIR (writes the
// seed inputs, a starting corpus for the libFuzzer target).
int main(int argc, char** argv) {
    const std::vector<bytes> base = seeds();
    const smoke_target target = {
        .label = "bitstream fuzz smoke",
        .default_runs = 5000,
        .seed_suffix = "",
        .feed_empty = true,
        .mutate = [&base](bytes& b, std::mt19937& rng) { mutate(b, base, rng); },
        .entry = fuzz_bitstream};
    return run_smoke(argc, argv, base, target);
}
