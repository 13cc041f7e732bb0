// Bounded fuzzing of the whole export path without libFuzzer: deterministic
// mutations of record files that hold real-looking H.264 / H.265 access
// units and ADTS frames, fed to the same entry as the fuzz target.
#include <random>
#include <string>
#include <vector>

#include "fuzz/export_path_fuzz.h"
#include "fuzz/record_mutation.h"
#include "fuzz/seed_streams.h"
#include "fuzz/smoke_run.h"
#include "storage/record_format.h"
#include "tools/record_writer/record_writer.h"

namespace {

constexpr uint64_t t0 = 1700000000000ULL;

bytes annexb(std::initializer_list<bytes> units) {
    bytes s;
    for (const bytes& u : units)
        append_unit(s, u);
    return s;
}

// The H.264 path takes its track from an access unit that starts with the
// SPS, as cameras send them.
bytes h264_key() {
    return annexb({h264_baseline_sps(0),
                   h264_pps(0),
                   {0x06, 0x05, 0x01, 0x80},
                   {0x65, 0x88, 0x84, 0x00, 0x21}});
}

bytes h265_key() {
    return annexb({h265_vps(0), h265_sps(0), h265_pps(0), {0x26, 0x01, 0xAF, 0x00, 0x10, 0x20}});
}

// A non-key picture, with the time marker {"ts":N} in an SEI when N > 0.
bytes picture(uint8_t type, uint64_t marker) {
    bytes sei = {static_cast<uint8_t>(type == 1 ? 0x06 : 0x4E)};
    if (type == 2)
        sei.push_back(0x01);
    const std::string text = "{\"ts\":" + std::to_string(marker) + "}";
    sei.push_back(0x05);
    sei.push_back(static_cast<uint8_t>(16 + text.size()));
    sei.insert(sei.end(), 16, 0x11);
    sei.insert(sei.end(), text.begin(), text.end());
    sei.push_back(0x80);
    const bytes slice = type == 1 ? bytes{0x41, 0x9A, 0x02, 0x04} : bytes{0x02, 0x01, 0xD0, 0x08};
    return marker ? annexb({sei, slice}) : annexb({slice});
}

bytes aac_frame() {
    return adts_with_block({0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C}, 2);
}

// One GOP of video type `type` (0: audio only) from pts, 40 ms a frame,
// with an ADTS frame after every second picture.
rec_gop gop(uint64_t pts, uint8_t type, int pictures, uint64_t marker = 0) {
    rec_gop g;
    g.pts = pts;
    g.duration = static_cast<uint16_t>(pictures * 40 - 1);
    for (int i = 0; i < pictures; ++i) {
        const uint64_t at = pts + static_cast<uint64_t>(i) * 40;
        if (type != 0)
            g.frames.push_back({at, type,
                                i == 0 ? (type == 1 ? h264_key() : h265_key())
                                       : picture(type, i == 2 ? marker : 0)});
        if (i % 2 == 1 || type == 0)
            g.frames.push_back({at + 5, 4, aac_frame()});
    }
    return g;
}

std::vector<fuzz_input> seeds() {
    std::vector<fuzz_input> out;
    const auto add = [&](rec_file_spec spec) { out.push_back(build_record_file(spec)); };
    for (uint32_t ver : {1u, 2u}) {
        for (uint8_t type : {uint8_t{1}, uint8_t{2}}) {
            rec_file_spec s;
            s.ver = ver;
            s.index = rec_index::none;
            s.gops = {gop(t0, type, 6), gop(t0 + 240, 0, 3), gop(t0 + 400, type, 5, t0 + 480),
                      gop(t0 + 2000, type, 4)};
            add(s);
        }
    }
    // Damage the export meets: an invalid GOP, a video type change, a time
    // marker past the range, an unfinished file with a torn last GOP.
    rec_file_spec damaged;
    damaged.index = rec_index::none;
    damaged.gops = {gop(t0, 1, 4), gop(t0 + 160, 1, 3), gop(t0 + 400, 2, 3),
                    gop(t0 + 600, 1, 3, t0 + 100000)};
    damaged.gops[1].flags = gop_flag_invalid;
    add(damaged);
    rec_file_spec unfinished;
    unfinished.index = rec_index::none;
    unfinished.finished = false;
    unfinished.gops = {gop(t0, 2, 5), gop(t0 + 200, 2, 5)};
    unfinished.trailing = encode_gop(gop(t0 + 400, 2, 3), 2, 1);
    unfinished.trailing.resize(unfinished.trailing.size() / 2);
    add(unfinished);
    // One with a stored index (its GOPs after the reserved area).
    rec_file_spec indexed;
    indexed.gops = {gop(t0, 1, 5), gop(t0 + 200, 1, 5)};
    add(indexed);
    return out;
}

}  // namespace

// Usage: rec2mp4_export_path_fuzz_smoke [RUNS [SEED]] | --seeds DIR (writes
// the seed files, a starting corpus for the libFuzzer target).
int main(int argc, char** argv) {
    const smoke_target target = {.label = "export path fuzz smoke",
                                 .default_runs = 3000,
                                 .seed_suffix = ".bin",
                                 .feed_empty = false,
                                 .mutate = mutate_record_file,
                                 .entry = fuzz_export_path};
    return run_smoke(argc, argv, seeds(), target);
}
