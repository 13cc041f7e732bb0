// Bounded fuzzing without libFuzzer: deterministic mutations of writer-made
// record files fed to the same entry as the fuzz target, quick enough for CI.
#include <random>
#include <vector>

#include "fuzz/record_file_fuzz.h"
#include "fuzz/record_mutation.h"
#include "fuzz/smoke_run.h"
#include "tools/record_writer/record_writer.h"

namespace {

rec_gop gop(uint16_t stream, uint64_t pts, uint8_t flags, std::vector<rec_frame> frames) {
    rec_gop g;
    g.stream_id = stream;
    g.pts = pts;
    g.duration = 1000;
    g.flags = flags;
    g.tag = static_cast<uint32_t>(pts % 7);
    g.frames = std::move(frames);
    return g;
}

std::vector<rec_frame> frames_at(uint64_t pts) {
    return {{pts, 1, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88}},
            {pts + 10, 4, {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0x21}},
            {pts + 20, 9, {1, 2, 3}},
            {pts + 40, 1, {0, 0, 1, 0x41, 0x9A}}};
}

// The seeds: each variant the writer makes, small enough to mutate quickly.
std::vector<std::vector<uint8_t>> seeds() {
    std::vector<std::vector<uint8_t>> out;
    const uint64_t t0 = 1700000000000ULL;
    for (uint32_t ver : {1u, 2u}) {
        for (rec_index index : {rec_index::none, rec_index::stored, rec_index::empty_area}) {
            for (bool finished : {true, false}) {
                rec_file_spec spec;
                spec.ver = ver;
                spec.index = index;
                spec.finished = finished;
                spec.gops = {gop(257, t0, 0, frames_at(t0)),
                             gop(258, t0 + 500, 0x10, {}),
                             gop(257, t0 + 2000, 0x02, frames_at(t0 + 2000)),
                             gop(257, t0 + 4000, 0x04, frames_at(t0 + 4000)),
                             gop(257, t0 + 6000, 0x10, frames_at(t0 + 6000)),
                             gop(257, t0 + 8000, 0, frames_at(t0 + 8000))};
                if (!finished)
                    spec.trailing = encode_gop(spec.gops[1], ver, 9);
                out.push_back(build_record_file(spec));
            }
        }
    }
    return out;
}

}  // namespace

// Usage: rec2mp4_record_file_fuzz_smoke [RUNS [SEED]] | --seeds DIR (writes the seed
// files, a starting corpus for the libFuzzer target).
int main(int argc, char** argv) {
    const smoke_target target = {.label = "record file fuzz smoke",
                                 .default_runs = 3000,
                                 .seed_suffix = ".bin",
                                 .feed_empty = false,
                                 .mutate = mutate_record_file,
                                 .entry = fuzz_record_file};
    return run_smoke(argc, argv, seeds(), target);
}
