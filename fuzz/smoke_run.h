// The frame both fuzz smoke runners share: their command line, the seeds
// written out as a starting corpus, and the seeded loop of mutated inputs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using fuzz_input = std::vector<uint8_t>;

struct smoke_target {
    const char* label;        // starts the summary line
    long default_runs;        // when RUNS is not given
    const char* seed_suffix;  // of the files --seeds writes
    bool feed_empty;          // one more input: no data at all (nullptr, 0)
    std::function<void(fuzz_input&, std::mt19937&)> mutate;
    int (*entry)(const uint8_t* data, size_t size);
};

// Writes seed_<i><suffix> into dir; false (after a message) on a failed write.
inline bool write_smoke_seeds(const std::string& dir, const std::vector<fuzz_input>& seeds,
                              const char* suffix) {
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string name = dir + "/seed_" + std::to_string(i) + suffix;
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            if (f)
                std::fclose(f);
            return false;
        }
        std::fclose(f);
    }
    return true;
}

// Arguments: [RUNS [SEED]] | --seeds DIR. Feeds every seed, then RUNS
// mutations of seeds picked by a PRNG started from SEED (default 2024), so
// that a run can be repeated exactly; prints one summary line.
inline int run_smoke(int argc, char** argv, const std::vector<fuzz_input>& seeds,
                     const smoke_target& target) {
    if (argc == 3 && std::string(argv[1]) == "--seeds")
        return write_smoke_seeds(argv[2], seeds, target.seed_suffix) ? 0 : 1;
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : target.default_runs;
    const unsigned seed =
        argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 2024;
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& s : seeds)
        target.entry(s.data(), s.size());
    if (target.feed_empty)
        target.entry(nullptr, 0);
    for (long i = 0; i < runs; ++i) {
        fuzz_input input = seeds[rng() % seeds.size()];
        target.mutate(input, rng);
        target.entry(input.data(), input.size());
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %ld mutations of %zu seeds (seed %u) in %.2f s\n", target.label, runs,
                seeds.size(), seed, secs);
    return 0;
}
