// Bounded fuzzing of the bitstream parsers without libFuzzer: deterministic
// mutations of hand-built access units, parameter sets and ADTS frames fed
// to the same entry as the fuzz target, quick enough for CI.
#include <algorithm>
#include <random>
#include <vector>

#include "fuzz/bitstream_fuzz.h"
#include "fuzz/byte_mutation.h"
#include "fuzz/seed_streams.h"
#include "fuzz/smoke_run.h"

namespace {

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
        .mutate = [&base](bytes& b, std::mt19937& rng) { mutate_bytes(b, base, rng); },
        .entry = fuzz_bitstream};
    return run_smoke(argc, argv, base, target);
}
