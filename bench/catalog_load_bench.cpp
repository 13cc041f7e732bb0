// Catalogue load of a directory of 1000 record files with a stored index and
// of 1000 without one (every file rebuilt by the recovery scan).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/record_catalog.h"
#include "tools/record_writer/record_writer.h"

namespace fs = std::filesystem;

namespace {

// Times load_record_catalog on two directories that hold the same GOPs and differ only in the
// rec_index they are written with. main's callback fills both record_dir objects before a
// benchmark starts, and the registered functions find their input there, since they receive
// nothing but the State. Every iteration loads a whole directory into the global record_catalog
// and checks its size; the counters are set once, after the loop.
constexpr int files_per_dir = 1000;
constexpr int gops_per_file = 100;

struct record_dir {
    fs::path path;
    std::vector<std::string> names;
    std::vector<fs::path> paths;
};

record_dir indexed_dir, recovered_dir;

// 100 GOPs of one second, each a small key frame, two small frames and an
// AAC frame: what a short recording looks like to the loader.
rec_file_spec bench_file(rec_index index, uint64_t start_pts) {
    rec_file_spec spec;
    spec.index = index;
    for (int g = 0; g < gops_per_file; ++g) {
        rec_gop gop;
        gop.pts = start_pts + 1000ULL * static_cast<uint64_t>(g);
        // One less than the 1000 ms step, so a GOP ends just before the next begins: 0 to 999,
        // then 1000 to 1999.
        gop.duration = 999;
        for (uint64_t f = 0; f < 3; ++f) {
            gop.frames.push_back({gop.pts + 40 * f, 1, std::vector<uint8_t>(64, 0x11)});
        }
        gop.frames.push_back({gop.pts, 4, std::vector<uint8_t>(32, 0x22)});
        spec.gops.push_back(gop);
    }
    return spec;
}

bool make_dir(const fs::path& root, const char* name, rec_index index, record_dir& out) {
    out.path = root / name;
    std::error_code ec;
    fs::create_directory(out.path, ec);
    if (ec)
        return false;
    const uint64_t day = 1638928696000ULL;
    for (int i = 0; i < files_per_dir; ++i) {
        char file[32];
        // Zero padding makes name order equal number order, 00000.bin to 00999.bin.
        std::snprintf(file, sizeof file, "%05d.bin", i);
        // A file covers 100 s and the next starts 200 s later, which leaves a 100 s gap between
        // recordings.
        const uint64_t start = day + 200000ULL * static_cast<uint64_t>(i);
        if (!write_record_file(out.path / file, bench_file(index, start)))
            return false;
    }
    scan_record_dir(out.path, out.names, out.paths);
    return out.names.size() == static_cast<std::size_t>(files_per_dir);
}

double max_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the peak of the whole process and never falls, so the
    // benchmark that runs second also reports what the first one reached.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void load_dir(benchmark::State& state, const record_dir& dir) {
    for (auto _ : state) {
        load_record_catalog(dir.names, dir.paths, nullptr);
        // A load that added to the previous iteration's entries would fail here too, with 2000
        // instead of 1000.
        if (record_catalog.size() != dir.names.size()) {
            state.SkipWithError("not every record file loaded");
            break;
        }
    }
    state.counters["files"] = static_cast<double>(dir.names.size());
    // The invariant rate is files times iterations over time, and kInvert turns it into seconds
    // per file: 10 ms per load of 1000 files gives 10 µs.
    state.counters["per_file"] = benchmark::Counter(
        static_cast<double>(dir.names.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["max_rss_MiB"] = max_rss_mib();
    clear_record_catalog();
}

void BM_load_indexed(benchmark::State& state) {
    load_dir(state, indexed_dir);
}
void BM_load_recovered(benchmark::State& state) {
    load_dir(state, recovered_dir);
}

BENCHMARK(BM_load_indexed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_load_recovered)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks_in_temp_dir(argc, argv, "catalog_load_bench", [](const fs::path& root) {
        // The && stops at the first directory that fails; returning false then keeps the
        // benchmarks from running.
        const bool made = make_dir(root, "indexed", rec_index::stored, indexed_dir) &&
                          make_dir(root, "recovered", rec_index::none, recovered_dir);
        if (!made)
            std::fprintf(stderr, "cannot write the record files under %s\n", root.c_str());
        return made;
    });
}
