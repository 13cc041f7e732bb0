// Whole-file export through export_step run back to back, against reading
// the same record files and writing the same number of bytes in the same
// iterations; per-step time against the GUI's 10 ms tick, the share of the
// finishing step (the fast-start move) and the peak memory per largest GOP;
// and the cost of a clock track and of evidence against the plain export.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/record_catalog.h"
#include "common/log.h"
#include "evidence/evidence.h"
#include "export/export_commands.h"
#include "export/export_step.h"
#include "export/task_list.h"
#include "tools/maker/record_maker.h"

namespace fs = std::filesystem;
using bench_clock = std::chrono::steady_clock;

namespace {

constexpr int footage_seconds = 60;
constexpr double tick_seconds = 0.010;  // the export window's step timer
constexpr std::size_t read_chunk = 1 << 20;
constexpr std::size_t write_chunk = 64 << 10;

// One recording: 60 s of testsrc2 at 25 fps with 1 s GOPs, no B-frames,
// and a 44.1 kHz stereo sine in AAC, in one record file.
struct bench_case {
    const char* name;
    const char* size;  // ffmpeg's WxH
    fs::path record_dir;
    fs::path out_dir;
    std::vector<std::string> names;
    std::vector<fs::path> paths;
    uint64_t record_bytes = 0;  // the whole record files, header and index included
    uint64_t largest_gop = 0;   // frame bytes of the largest GOP, as read_frame returns it
    uint32_t video_frames = 0;
};

bench_case cases[] = {
    {"240p", "320x240", {}, {}, {}, {}, 0, 0, 0},
    {"720p", "1280x720", {}, {}, {}, {}, 0, 0, 0},
};

class null_view : public export_view {
  public:
    void set_progress(int, const std::string&) override {}
    void set_description(int, const std::string&) override {}
    void set_status(const std::string&) override {}
    void set_close_caption(const std::string&) override {}
};

double seconds_since(bench_clock::time_point t0) {
    return std::chrono::duration<double>(bench_clock::now() - t0).count();
}

bool run_ffmpeg(const std::string& args) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

bool make_video(const fs::path& out, const char* size) {
    return run_ffmpeg("-f lavfi -i testsrc2=size=" + std::string(size) +
                      ":rate=25:duration=" + std::to_string(footage_seconds) +
                      " -c:v libx264 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 -bf 0"
                      " -pix_fmt yuv420p -f h264 " +
                      quoted(out));
}

bool make_audio(const fs::path& out) {
    return run_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                      std::to_string(footage_seconds) + " -ac 2 -c:a aac -b:a 96k -f adts " +
                      quoted(out));
}

uint64_t gop_frame_bytes(const rec_gop& gop) {
    uint64_t n = 0;
    for (const rec_frame& f : gop.frames)
        n += 20 + f.payload.size();
    return n;
}

bool make_case(const fs::path& root, const fs::path& audio, bench_case& c) {
    const fs::path video = root / (std::string(c.name) + ".h264");
    if (!make_video(video, c.size))
        return false;
    maker_options o;
    o.out_dir = c.record_dir = root / c.name;
    o.video = video;
    o.audio = audio;
    o.start_pts = 1638928696000ULL;
    std::vector<made_file> files;
    std::string error;
    if (!make_records(o, files, error)) {
        std::fprintf(stderr, "%s: %s\n", c.name, error.c_str());
        return false;
    }
    for (const made_file& f : files) {
        for (const rec_gop& g : f.spec.gops) {
            c.largest_gop = std::max(c.largest_gop, gop_frame_bytes(g));
            for (const rec_frame& fr : g.frames)
                c.video_frames += fr.type == 1 ? 1U : 0U;
        }
        c.record_bytes += fs::file_size(f.path);
    }
    c.out_dir = root / (std::string(c.name) + "_out");
    fs::create_directories(c.out_dir);
    scan_record_dir(c.record_dir, c.names, c.paths);
    std::error_code ec;
    fs::remove(video, ec);
    return !c.names.empty();
}

// kB of one "Name:" line of /proc/self/status, 0 when absent.
uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0)
            return std::strtoull(line.c_str() + n, nullptr, 10);
    }
    return 0;
}

uint64_t peak_kib() {
    const uint64_t hwm = status_kib("VmHWM:");
    if (hwm)
        return hwm;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss);
}

// Lets the peak start again from the current resident size, so that the
// setup (streams, record specs) does not hide the export's own peak. The
// heap pages the setup freed are handed back first: the export would
// otherwise reuse them without raising the resident size.
bool reset_peak() {
    malloc_trim(0);
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The baseline reader: the record files' bytes through read() into one buffer.
bool read_all(const bench_case& c, std::vector<char>& buffer) {
    for (const fs::path& p : c.paths) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            benchmark::DoNotOptimize(buffer.data());
        }
        ::close(fd);
        if (got < 0)
            return false;
    }
    return true;
}

// The baseline writer: as many bytes as the record files hold, through the
// same stdio calls the output file uses.
bool write_all(const fs::path& path, uint64_t bytes, const std::vector<char>& buffer) {
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    if (!f)
        return false;
    bool ok = true;
    for (uint64_t left = bytes; ok && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
        ok = std::fwrite(buffer.data(), 1, n, f) == n;
        left -= n;
    }
    return std::fclose(f) == 0 && ok;
}

void remove_outputs(const bench_case& c, const fs::path& baseline_out) {
    std::error_code ec;
    fs::remove(baseline_out, ec);
    for (const auto& entry : fs::directory_iterator(c.out_dir, ec))
        fs::remove(entry.path(), ec);
}

// The case's record files as the catalogue, log lines dropped; false, the
// benchmark skipped, when one of them does not load.
bool load_case(benchmark::State& state, const bench_case& c) {
    set_log_sink(discard_log, nullptr);
    reset_task_list();
    load_record_catalog(c.names, c.paths, nullptr);
    if (record_catalog.size() != c.names.size()) {
        state.SkipWithError("not every record file loaded");
        return false;
    }
    return true;
}

void unload_case(const bench_case& c, const fs::path& baseline_out) {
    reset_task_list();
    clear_record_catalog();
    remove_outputs(c, baseline_out);
}

// Step times of one export. The finishing step is the one whose read found
// no more data and that then called finish_task (the fast-start move); every
// step before it converted one GOP (the first also opened the output).
struct export_times {
    double total = 0;
    double finish = 0;
    double gop_sum = 0;
    double gop_max = 0;
    int gop_steps = 0;
    bool ok = false;
};

// "Export all" over the catalogue (one job per record file), stepped back to
// back; with a clock track in the output when asked.
export_times export_whole(const bench_case& c, null_view& view, bool clock_track = false) {
    export_times t;
    if (!fill_export_all_tasks(c.out_dir, {}).empty() || task_count() != 1)
        return t;
    export_task& task = *export_tasks.tasks.front();
    task.clock_track = clock_track;
    const auto start = bench_clock::now();
    while (!export_tasks.completed) {
        const bool running = export_tasks.current == 0;
        const auto t0 = bench_clock::now();
        export_step(view);
        const double step = seconds_since(t0);
        if (running && export_tasks.current != 0) {
            t.finish += step;
        } else if (running) {
            t.gop_sum += step;
            t.gop_max = std::max(t.gop_max, step);
            ++t.gop_steps;
        }
    }
    t.total = seconds_since(start);
    t.ok = task.frame_count == c.video_frames && task.write_error == 0 && fs::exists(task.out_path);
    return t;
}

void BM_export(benchmark::State& state, bench_case* c) {
    if (!load_case(state, *c))
        return;
    std::vector<char> read_buffer(read_chunk);
    std::vector<char> write_buffer(write_chunk, '\x5a');
    const fs::path baseline_out = c->out_dir.parent_path() / (std::string(c->name) + "_write.bin");
    null_view view;
    const bool peak_was_reset = reset_peak();
    const uint64_t rss_before = status_kib("VmRSS:");

    double read_s = 0, write_s = 0, export_s = 0, finish_s = 0, gop_sum = 0, gop_max = 0;
    int gop_steps = 0;
    for (auto _ : state) {
        remove_outputs(*c, baseline_out);
        auto t0 = bench_clock::now();
        const bool read_ok = read_all(*c, read_buffer);
        read_s += seconds_since(t0);
        t0 = bench_clock::now();
        const bool write_ok = write_all(baseline_out, c->record_bytes, write_buffer);
        write_s += seconds_since(t0);
        const export_times t = export_whole(*c, view);
        if (!read_ok || !write_ok || !t.ok) {
            state.SkipWithError(!t.ok ? "export did not write every video frame"
                                      : "baseline read or write failed");
            break;
        }
        state.SetIterationTime(t.total);
        export_s += t.total;
        finish_s += t.finish;
        gop_sum += t.gop_sum;
        gop_max = std::max(gop_max, t.gop_max);
        gop_steps += t.gop_steps;
    }
    const uint64_t peak = peak_kib();
    unload_case(*c, baseline_out);
    if (export_s <= 0 || gop_steps == 0)
        return;

    const double n = static_cast<double>(state.iterations());
    const double mb = static_cast<double>(c->record_bytes) / 1e6;
    auto& k = state.counters;
    k["record_MB"] = mb;
    k["MB_per_s"] = mb * n / export_s;
    k["footage_x"] = footage_seconds * n / export_s;
    k["read_MB_per_s"] = mb * n / read_s;
    k["write_MB_per_s"] = mb * n / write_s;
    k["export_per_read"] = export_s / read_s;
    k["export_per_write"] = export_s / write_s;
    k["finish_share"] = finish_s / export_s;
    k["finish_of_10ms"] = finish_s / n / tick_seconds;
    k["step_mean_of_10ms"] = gop_sum / gop_steps / tick_seconds;
    k["step_max_of_10ms"] = gop_max / tick_seconds;
    k["gop_MiB"] = static_cast<double>(c->largest_gop) / (1 << 20);
    k["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    k["rss_before_MiB"] = static_cast<double>(rss_before) / 1024.0;
    if (peak_was_reset && peak > rss_before) {
        k["peak_rise_per_gop"] =
            static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(c->largest_gop);
    }
}

BENCHMARK_CAPTURE(BM_export, 240p, &cases[0])
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_export, 720p, &cases[1])
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);

// The same whole-file job in each iteration plain, then its evidence
// (hashing the record file and the output, writing the checksum and the
// manifest), then again with the clock track.
void BM_evidence(benchmark::State& state, bench_case* c) {
    if (!load_case(state, *c))
        return;
    null_view view;
    const fs::path unused = c->out_dir.parent_path() / "unused";
    double plain_s = 0, clock_s = 0, evidence_s = 0;
    for (auto _ : state) {
        remove_outputs(*c, unused);
        const export_times plain = export_whole(*c, view);
        std::string error;
        const auto t0 = bench_clock::now();
        const int rc =
            plain.ok ? write_evidence(*export_tasks.tasks.front(), {"bench", "0"}, error)
                     : -1;
        const double evidence_only = seconds_since(t0);
        remove_outputs(*c, unused);
        const export_times clock = export_whole(*c, view, true);
        if (!plain.ok || !clock.ok || rc != 0) {
            state.SkipWithError(rc != 0 ? "evidence not written"
                                        : "export did not write every frame");
            break;
        }
        plain_s += plain.total;
        clock_s += clock.total;
        evidence_s += plain.total + evidence_only;
        state.SetIterationTime(plain.total + evidence_only + clock.total);
    }
    unload_case(*c, unused);
    if (plain_s <= 0)
        return;
    const double n = static_cast<double>(state.iterations());
    auto& k = state.counters;
    k["record_MB"] = static_cast<double>(c->record_bytes) / 1e6;
    k["plain_ms"] = plain_s / n * 1e3;
    k["clock_per_plain"] = clock_s / plain_s;
    k["evidence_per_plain"] = evidence_s / plain_s;
}

BENCHMARK_CAPTURE(BM_evidence, 240p, &cases[0])
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_evidence, 720p, &cases[1])
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks_in_temp_dir(argc, argv, "export_bench", [](const fs::path& root) {
        const fs::path audio = root / "sine.adts";
        bool made = make_audio(audio);
        for (bench_case& c : cases)
            made = made && make_case(root, audio, c);
        if (!made) {
            std::fprintf(
                stderr, "cannot make the streams or record files under %s (ffmpeg with libx264?)\n",
                root.c_str());
        }
        return made;
    });
}
