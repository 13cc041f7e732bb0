// Bounded fuzzing without libFuzzer: deterministic mutations of writer-made
// record files fed to the same entry as the fuzz target, quick enough for CI.
#include <random>
#include <vector>

#include "fuzz/record_file_fuzz.h"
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

// Values that sit on the boundaries the storage checks.
const uint32_t interesting[] = {0,          1,          20,         21,         26,
                                512,        20000,      20001,      67108863,   67108864,
                                0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0, 580512};

// Positions worth aiming at: header fields, the first index entries, and
// the first GOP header of each layout.
size_t hot_position(std::mt19937& rng, size_t size) {
    static const size_t hot[] = {
        0,   4,   8,   12,  16,  17,     21,     512,    514,    518,    522,    524,    536,   537,
        541, 533, 535, 539, 543, 480512, 580512, 580513, 580515, 580519, 580521, 580533, 580534};
    size_t base = hot[rng() % (sizeof hot / sizeof hot[0])];
    if (base >= size)
        base = rng() % size;
    return base;
}

void mutate(std::vector<uint8_t>& b, std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps && !b.empty(); ++s) {
        switch (rng() % 6) {
            case 0:  // flip one bit anywhere
                b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a random byte at a field
                b[hot_position(rng, b.size())] = static_cast<uint8_t>(rng());
                break;
            case 2: {  // a boundary value over a 32-bit field
                size_t at = hot_position(rng, b.size());
                uint32_t v = interesting[rng() % (sizeof interesting / sizeof interesting[0])];
                for (int i = 0; i < 4 && at + i < b.size(); ++i) {
                    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
                }
                break;
            }
            case 3:  // cut the file
                b.resize(rng() % (b.size() + 1));
                break;
            case 4:  // append noise
                for (unsigned i = rng() % 64; i > 0; --i)
                    b.push_back(static_cast<uint8_t>(rng()));
                break;
            default: {  // a random byte in the GOP area
                size_t from = b.size() > 580512 ? 580512 : 512;
                if (from < b.size())
                    b[from + rng() % (b.size() - from)] = static_cast<uint8_t>(rng());
                break;
            }
        }
    }
}

}  // namespace

// Usage: rec2mp4_fuzz_smoke [RUNS [SEED]] | --seeds DIR (writes the seed
// files, a starting corpus for the libFuzzer target).
int main(int argc, char** argv) {
    const smoke_target target = {.label = "record file fuzz smoke",
                                 .default_runs = 3000,
                                 .seed_suffix = ".bin",
                                 .feed_empty = false,
                                 .mutate = mutate,
                                 .entry = fuzz_record_file};
    return run_smoke(argc, argv, seeds(), target);
}
