// Whole export jobs end to end: record directories made by the maker from
// real streams, loaded into the catalogue, exported by export_step until the
// task list completes, and every MP4 judged by independent readers.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/date_text.h"
#include "catalog/record_catalog.h"
#include "common/bytes.h"
#include "common/log.h"
#include "common/platform.h"
#include "export/export_commands.h"
#include "export/export_step.h"
#include "export/job_output.h"
#include "export/range_report.h"
#include "export/task_list.h"
#include "export/video_path.h"
#include "export/writes_behind.h"
#include "storage/record_format.h"
#include "tests/export/e2e_records.h"
#include "tests/support/annexb_edit.h"
#include "tests/support/box_walker.h"
#include "tests/support/peers.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"
#include "tools/maker/record_maker.h"

namespace fs = std::filesystem;

namespace {

using e2e::base;
using e2e::source;
using e2e::with;

// Under the build tree, so that test runs of several build trees never
// share a directory.
fs::path scratch_root() {
    const char* build = std::getenv("REC2MP4_BINARY_DIR");
    return build ? fs::path(build) / "scratch" : fs::path(testing::TempDir());
}

class recording_view : public export_view {
  public:
    void set_progress(int row, const std::string& text) override { progress[row] = text; }
    void set_description(int row, const std::string& text) override { description[row] = text; }
    void set_status(const std::string& text) override { statuses.push_back(text); }
    void set_close_caption(const std::string& text) override { captions.push_back(text); }
    std::map<int, std::string> progress;
    std::map<int, std::string> description;
    std::vector<std::string> statuses;
    std::vector<std::string> captions;
};

// The audio frames of the files, those recorded up to `last` (ms after
// base) when given: what a range job ending there writes.
std::size_t audio_frames(const std::vector<made_file>& files, int64_t last = INT64_MAX) {
    std::size_t n = 0;
    for (const made_file& f : files) {
        for (const rec_gop& g : f.spec.gops) {
            for (const rec_frame& fr : g.frames) {
                n += fr.type == frame_type_aac &&
                     static_cast<int64_t>(fr.pts - base) <= last;
            }
        }
    }
    return n;
}

// What a kept output must hold, as ffprobe sees it.
struct expected_output {
    const char* codec = "h264";
    int frames = 0;  // video packets presented; 0: the output is deleted
    int keys = 0;
    bool audio = true;
    bool all_audio = false;  // the job wrote every audio frame of the sources in its range, once
    std::vector<std::pair<int, int64_t>> jumps = {};  // packet i comes this many ms after i-1
    int width = 320;                                  // the stream's display size
    int height = 240;
    int channels = 2;  // of the 44.1 kHz audio
};

void add_range_task(int64_t from, int64_t to, const fs::path& out) {
    auto task = std::make_unique<export_task>();
    task->start_pts = static_cast<uint64_t>(static_cast<int64_t>(base) + from);
    task->cur_pts = task->start_pts;
    task->end_pts = static_cast<uint64_t>(static_cast<int64_t>(base) + to);
    task->out_path = out;
    task->out_name = out.filename().string();
    add_task(std::move(task));
    export_tasks.current = 0;
}

void collect_log(void* ctx, const char* text, std::size_t len) {
    static_cast<std::string*>(ctx)->append(text, len);
}

class export_e2e : public testing::Test {
  protected:
    void SetUp() override {
        set_log_sink(collect_log, &log);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = scratch_root() / "export_e2e" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        reset_task_list();
    }
    void TearDown() override {
        release();
        set_log_sink(nullptr, nullptr);
        if (!HasFailure())
            fs::remove_all(dir);  // kept for a look when it failed
    }
    void release() {
        reset_task_list();
        clear_record_catalog();
    }

    // Plans every source into dir/records, in order, with distinct names.
    std::vector<made_file> plan(const std::vector<maker_options>& sources) {
        std::vector<made_file> all;
        std::string error;
        EXPECT_TRUE(e2e::plan_record_dir(sources, dir / "records", all, error)) << error;
        return all;
    }

    // Writes the files and loads them into the catalogue in this order.
    void load(const std::vector<made_file>& files) {
        std::vector<std::string> names;
        std::vector<fs::path> paths;
        fs::create_directories(dir / "records");
        for (const made_file& f : files) {
            ASSERT_TRUE(write_record_file(f.path, f.spec)) << f.path;
            names.push_back(f.path.filename().string());
            paths.push_back(f.path);
        }
        load_record_catalog(names, paths, nullptr);
        ASSERT_EQ(record_catalog.size(), files.size()) << log;
    }

    // export_step back to back until the list is completed.
    void run(recording_view& view) {
        for (int steps = 0; steps < 200000 && !export_tasks.completed; ++steps) {
            export_step(view);
        }
        ASSERT_TRUE(export_tasks.completed) << "the task list never completed";
        ASSERT_FALSE(view.statuses.empty());
        EXPECT_EQ(view.statuses.back().rfind("complete: ", 0), 0u) << view.statuses.back();
        EXPECT_EQ(view.captions, std::vector<std::string>{"ok"});
    }

    fs::path dir;
    std::string log;
};

// The packets a player presents: those the demuxer does not mark as
// decoded only (before an edit's start).
std::vector<peers::probe_packet> presented(const peers::probe_stream& s) {
    std::vector<peers::probe_packet> shown;
    for (const peers::probe_packet& p : s.packets) {
        if (!p.discard)
            shown.push_back(p);
    }
    return shown;
}

std::vector<int64_t> packet_times(const std::vector<peers::probe_packet>& packets) {
    std::vector<int64_t> t;
    for (const peers::probe_packet& p : packets)
        t.push_back(p.pts_ms);
    return t;
}

// An AAC frame at 44.1 kHz, rounded up: audio starts with the video within it.
constexpr int64_t aac_frame_ms = 24;

// Every peer reads the output as expected; with e.all_audio the job wrote
// source_audio audio frames.
void expect_plays(const fs::path& out, const expected_output& e, std::size_t source_audio,
                  const export_task& task) {
    const peers::probe_result p = peers::ffprobe_file(out);
    ASSERT_TRUE(p.ok) << p.error;
    const peers::probe_stream* v = p.find("video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec_name, e.codec);
    EXPECT_EQ(v->width, e.width);
    EXPECT_EQ(v->height, e.height);
    const std::vector<peers::probe_packet> shown = presented(*v);
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(e.frames));
    int keys = 0;
    for (const peers::probe_packet& k : shown)
        keys += k.key;
    EXPECT_EQ(keys, e.keys);
    ASSERT_FALSE(v->packets.empty());
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(v->packets.front().key) << "the first sample is a key frame";

    const std::vector<int64_t> t = packet_times(shown);
    for (std::size_t i = 1; i < t.size(); ++i) {
        int64_t want = 40;
        for (const auto& [at, delta] : e.jumps) {
            if (static_cast<std::size_t>(at) == i)
                want = delta;
        }
        EXPECT_EQ(t[i] - t[i - 1], want) << "video sample " << i;
    }

    const peers::probe_stream* a = p.find("audio");
    if (e.audio) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->codec_name, "aac");
        EXPECT_EQ(a->sample_rate, 44100);
        EXPECT_EQ(a->channels, e.channels);
        if (e.all_audio) {
            EXPECT_EQ(task.audio_frame_count, source_audio);
        }
        const std::vector<peers::probe_packet> heard = presented(*a);
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(static_cast<double>(heard.front().pts_ms),
                    static_cast<double>(shown.front().pts_ms), aac_frame_ms)
            << "audio starts with the video";
    } else {
        EXPECT_EQ(a, nullptr);
    }
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(out));
    EXPECT_TRUE(peers::gst_qtdemux_ok(out));
    EXPECT_TRUE(peers::mediainfo_ok(out));
}

struct e2e_row {
    const e2e::record_dir_spec& records;
    int64_t from;  // range, ms after base
    int64_t to;
    std::string description;
    const char* progress;
    expected_output out;
};

// What the row of a job that a time marker past its range ended says.
std::string marker_end_text(int64_t ms_after_base) {
    return "ended at the time marker of " +
           format_pts_text(static_cast<uint64_t>(static_cast<int64_t>(base) + ms_after_base));
}

}  // namespace

TEST_F(export_e2e, whole_jobs_judged_by_peers) {
    REC2MP4_NEED_PEERS();
    use_time_zone("CST-8");  // base is 09:58:16 there: the texts below
    const e2e_row rows[] = {
        {e2e::record_dir("h264_with_aac"), 0, 4000, "", "100%", {"h264", 100, 4, true, true}},
        {e2e::record_dir("h265_with_aac_from_before_the_file"),
         -3000,
         4000,
         "presented range shorter than requested: starts 3.000 s late",
         "100%",
         {"hevc", 100, 4, true, true}},
        {e2e::record_dir("version1_found_by_recovery_scan"),
         0,
         4000,
         "",
         "100%",
         {"h264", 100, 4, true, true}},
        {e2e::record_dir("two_files_with_a_20s_gap"),
         0,
         30000,
         // The recording, its audio included, ends at 24.017 s.
         "presented range shorter than requested: ends 5.983 s early; 1 gap of 20.0 s closed at "
         "09:58:17",
         "100%",
         {"h264", 100, 4, true, true, {{50, 100}}}},
        {e2e::record_dir("invalid_gop_inside_the_range"),
         0,
         4000,
         "",
         "100%",
         {"h264", 75, 3, true, false, {{25, 1040}}}},
        // Markers equal to end_pts go on; the first greater one ends the job.
        {e2e::record_dir("marker_on_every_frame_up_to_the_end"),
         0,
         1480,
         marker_end_text(1520),
         "100%",
         {"h264", 38, 2}},
        {e2e::record_dir("marker_past_the_range_end"),
         0,
         4000,
         marker_end_text(5000),
         "100%",
         {"h264", 50, 2}},
        {e2e::record_dir("range_in_a_gap"), 10000, 20000, "no media data", "00%", {}},
        {e2e::record_dir("range_after_the_last_file"), 10000, 20000, "no media data", "00%", {}},
        {e2e::record_dir("audio_only"), 0, 4000, "no media data", "00%", {}},
        {e2e::record_dir("overlapping_files_read_the_later"),
         0,
         4000,
         "",
         "100%",
         {"hevc", 100, 4}},
        {e2e::record_dir("surround_audio"),
         0,
         4000,
         "",
         "100%",
         {"h264", 100, 4, true, true, {}, 320, 240, 8}},
    };
    for (const e2e_row& r : rows) {
        SCOPED_TRACE(r.records.name);
        release();
        const std::vector<made_file> files = plan(r.records.sources);
        load(files);
        const fs::path out = dir / "out" / (std::string(r.records.name) + ".mp4");
        add_range_task(r.from, r.to, out);
        recording_view view;
        run(view);
        EXPECT_EQ(view.description[0], r.description);
        EXPECT_EQ(view.progress[0], r.progress);
        EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), "export: " + out.string()),
                  view.statuses.end());
        if (r.out.frames == 0) {
            EXPECT_FALSE(fs::exists(out)) << "an output without video is deleted";
            continue;
        }
        EXPECT_EQ(export_tasks.tasks[0]->frame_count, static_cast<uint32_t>(r.out.frames));
        expect_plays(out, r.out, audio_frames(files, r.to), *export_tasks.tasks[0]);
    }
}

// The export's way (one scan per video payload, samples written from the
// GOP's bytes in one batch per GOP) writes, on the command line behind the
// export in a second thread, for every stream the tests have and every way
// a job can end, the file it writes in line: byte for byte, but for the
// clock's times in mvhd, tkhd and mdhd.
TEST_F(export_e2e, the_fast_way_writes_what_the_plain_way_writes) {
    struct way {
        const char* name;
        bool behind;
    } const ways[] = {{"fast", false}, {"behind", true}};
    struct row {
        const char* name;
        std::vector<maker_options> sources;
        int64_t from;
        int64_t to;
        bool clock;
    };
    std::vector<row> rows;
    for (const char* stream :
         {"h264_baseline.h264", "h264_high.h264", "h265.h265", "h264_1080p.h264", "h264_aud.h264",
          "h265_aud.h265", "h264_interlaced.h264", "h264_444.h264", "h264_422_10.h264",
          "h265_main10.h265", "h265_2160p.h265"}) {
        rows.push_back({stream, {source(stream, 0)}, 0, 4000, false});
    }
    const auto marked = with(source("h264_high.h264", 0), [](maker_options& o) {
        o.markers = {{2, base + 5000, false}};
    });
    rows.push_back({"marker past the range end", {marked}, 0, 4000, false});
    rows.push_back(
        {"marker on every frame",
         {with(source("h265.h265", 0), [](maker_options& o) { o.mark_every_frame = true; })},
         0,
         1480,
         false});
    rows.push_back({"a gap, an invalid GOP and the clock track",
                    {with(source("h264_high.h264", 0),
                          [](maker_options& o) {
                              o.gops_per_file = 2;
                              o.gap_ms = 20000;
                              o.invalid_gops = {1};
                          })},
                    -1000,
                    30000,
                    true});
    rows.push_back({"codec change, into two parts",
                    {source("h264_high.h264", 0), source("h265.h265", 5000)},
                    0,
                    10000,
                    false});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        release();
        load(plan(r.sources));
        // The outputs of the row before are not replaced: each row writes
        // into an empty folder.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        std::vector<bytes> plain;  // each output of the job
        for (const way& w : ways) {
            SCOPED_TRACE(w.name);
            reset_task_list();
            const fs::path out = dir / "out" / (std::string(w.name) + ".mp4");
            add_range_task(r.from, r.to, out);
            export_tasks.tasks[0]->clock_track = r.clock;
            writes_behind writing_thread;
            export_tasks.tasks[0]->writing_thread = w.behind ? &writing_thread : nullptr;
            recording_view view;
            run(view);
            std::vector<bytes> files;
            for (const job_output& o : export_tasks.tasks[0]->outputs) {
                files.emplace_back();
                ASSERT_TRUE(boxes::load(o.path, files.back()));
            }
            ASSERT_FALSE(files.empty());
            if (plain.empty()) {
                plain = files;
                continue;
            }
            ASSERT_EQ(files.size(), plain.size());
            for (std::size_t i = 0; i < files.size(); ++i)
                EXPECT_TRUE(boxes::same_movie(files[i], plain[i])) << "output " << i;
        }
    }
}

// Decision 1: a file of 1000 ms or less is read when the next-file rule
// reaches it, instead of alternating between the two rules.
TEST_F(export_e2e, a_file_of_one_second_is_read) {
    REC2MP4_NEED_PEERS();
    std::vector<made_file> files =
        plan({with(source("h264_high.h264", 0), [](maker_options& o) { o.gops_per_file = 1; })});
    files.resize(1);  // one GOP: 960 ms of video, audio to 998 ms
    load(files);
    ASSERT_LE(record_catalog[0]->total_end_pts - record_catalog[0]->total_start_pts, 1000u);
    ASSERT_EQ(fill_export_all_tasks(dir / "out", {}), "");
    recording_view view;
    run(view);
    EXPECT_EQ(view.description[0], "");
    const fs::path out = export_tasks.tasks[0]->out_path;
    expect_plays(out, {"h264", 25, 1, true, true}, audio_frames(files), *export_tasks.tasks[0]);
}

// Decision 1: a file whose video ends more than a second before its
// recorded end is not chosen again once exhausted, so the job ends and the
// audio of its tail is written once.
TEST_F(export_e2e, an_exhausted_file_is_left_behind) {
    REC2MP4_NEED_PEERS();
    std::vector<made_file> files = plan({source("h264_high.h264", 0)});
    ASSERT_EQ(files.size(), 1u);
    for (std::size_t g = 2; g < files[0].spec.gops.size(); ++g) {
        std::vector<rec_frame>& frames = files[0].spec.gops[g].frames;
        std::erase_if(frames, [](const rec_frame& f) { return f.type != frame_type_aac; });
    }
    load(files);
    add_range_task(0, 10000, dir / "out" / "tail.mp4");
    recording_view view;
    run(view);
    // The audio tail ends the recording at 4.017 s.
    EXPECT_EQ(view.description[0],
              "presented range shorter than requested: ends 5.983 s early");
    // The audio after the last picture is written once, and not presented.
    expect_plays(dir / "out" / "tail.mp4", {"h264", 50, 2, true, true}, audio_frames(files),
                 *export_tasks.tasks[0]);
}

// Decision 2: a GOP that cannot be read costs that GOP only; the file goes
// on with the next one, and the job says what it left out.
TEST_F(export_e2e, an_unreadable_gop_is_skipped) {
    REC2MP4_NEED_PEERS();
    const std::vector<made_file> files = plan({source("h264_high.h264", 0)});
    load(files);
    clear_record_catalog();
    // Index entry 1 (version 2, 29 bytes each at 512) points past the file.
    int err = 0;
    FILE* f = platform::open_stream(files[0].path, "r+b", err);
    ASSERT_NE(f, nullptr);
    uint8_t offset[4];
    put_u32_le(offset, 0x7FFF0000);
    ASSERT_EQ(std::fseek(f, 512 + 29 + 2, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(offset, 1, 4, f), 4u);
    std::fclose(f);
    load_record_catalog({files[0].path.filename().string()}, {files[0].path}, nullptr);
    ASSERT_EQ(record_catalog.size(), 1u) << log;

    add_range_task(0, 4000, dir / "out" / "skip.mp4");
    recording_view view;
    run(view);
    EXPECT_EQ(view.description[0], "1 damaged GOP skipped");
    expect_plays(dir / "out" / "skip.mp4", {"h264", 75, 3, true, false, {{25, 1040}}}, 0,
                 *export_tasks.tasks[0]);
}

// Decision 3: a writer that cannot write (here: the file-size limit) ends
// the job with its error number, and the broken output is removed.
TEST_F(export_e2e, a_write_failure_ends_the_job) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit (RLIMIT_FSIZE), which only POSIX has";
#else
    const std::vector<made_file> files = plan({source("h264_high.h264", 0)});
    load(files);
    const fs::path out = dir / "out" / "full.mp4";
    add_range_task(0, 4000, out);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 50000;
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    recording_view view;
    for (int steps = 0; steps < 1000 && !export_tasks.completed; ++steps)
        export_step(view);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(export_tasks.completed);
    EXPECT_EQ(view.description[0],
              "Error: write out file[" + out.string() + "] failed 27 (File too large)");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no part left behind";
#endif
}

// Decision 5: an AAC frame shorter than its ADTS header is dropped (and the
// job says so), and the audio track comes from the first whole frame.
TEST_F(export_e2e, short_aac_frames_are_dropped) {
    REC2MP4_NEED_PEERS();
    struct row {
        const char* name;
        std::size_t gop;
        std::size_t bytes;
        bool claims_crc;  // protection_absent cleared: a 9-byte header
    };
    const row rows[] = {
        {"first_frame_of_5_bytes", 0, 5, false},
        {"first_frame_of_8_bytes_with_crc_header", 0, 8, true},
        {"later_frame_of_5_bytes", 2, 5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        release();
        std::vector<made_file> files = plan({source("h264_high.h264", 0)});
        const std::size_t whole = audio_frames(files, 4000);
        for (rec_frame& f : files[0].spec.gops[r.gop].frames) {
            if (f.type != frame_type_aac)
                continue;
            f.payload.resize(r.bytes);
            if (r.claims_crc)
                f.payload[1] &= 0xFE;
            break;
        }
        load(files);
        const fs::path out = dir / "out" / (std::string(r.name) + ".mp4");
        add_range_task(0, 4000, out);
        recording_view view;
        run(view);
        EXPECT_EQ(view.description[0], "1 audio frame dropped");
        expect_plays(out, {"h264", 100, 4, true, true}, whole - 1, *export_tasks.tasks[0]);
    }
}

// Decision 6: an output that cannot be opened is not this job's to delete;
// the jobs after it still run.
TEST_F(export_e2e, an_unopenable_output_is_left_alone) {
    REC2MP4_NEED_PEERS();
    struct row {
        const char* name;
        fs::path out;
        const char* err;
    };
    const row rows[] = {
        {"a_directory", dir / "out" / "taken.mp4", "21 (Is a directory)"},
        {"a_missing_directory", dir / "missing" / "x.mp4", "2 (No such file or directory)"},
    };
    fs::create_directories(dir / "out" / "taken.mp4");
    fs::create_directories(dir / "out" / "taken.mp4" / "keep");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        release();
        load(plan({source("h264_high.h264", 0)}));
        add_range_task(0, 4000, r.out);
        const fs::path good = dir / "out" / (std::string(r.name) + "_next.mp4");
        add_range_task(0, 1000, good);
        export_tasks.current = 0;
        recording_view view;
        run(view);
        EXPECT_EQ(view.description[0],
                  "Error: open out file[" + r.out.string() + "] failed " + r.err);
        EXPECT_EQ(view.progress[0], "00%");
        EXPECT_EQ(view.description[1], "");
        // The pictures from 0 to 1000 ms, both included.
        EXPECT_EQ(peers::ffprobe_file(good).find("video")->packets.size(), 26u);
    }
    EXPECT_TRUE(fs::is_directory(dir / "out" / "taken.mp4" / "keep"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

namespace {

// The size the video track declares in tkhd (16.16 fixed point) and in its
// sample entry, as the file holds them.
struct declared_size {
    int tkhd_width = 0, tkhd_height = 0;
    int entry_width = 0, entry_height = 0;
};

declared_size video_track_size(const fs::path& path) {
    declared_size d;
    std::vector<uint8_t> file;
    if (!boxes::load(path, file))
        return d;
    for (int i = 0; i < 2; ++i) {
        const std::string trak = "moov/trak[" + std::to_string(i) + "]";
        const boxes::box entry = boxes::find(file, trak + "/mdia/minf/stbl/stsd/avc1").found()
                                     ? boxes::find(file, trak + "/mdia/minf/stbl/stsd/avc1")
                                     : boxes::find(file, trak + "/mdia/minf/stbl/stsd/hvc1");
        const boxes::box tkhd = boxes::find(file, trak + "/tkhd");
        if (!entry.found() || !tkhd.found())
            continue;
        // width and height close tkhd: after the times, layer, volume and matrix.
        const uint64_t at = tkhd.payload() + (file[tkhd.payload()] == 1 ? 88 : 76);
        d.tkhd_width = static_cast<int>(read_u32_be(&file[at]) >> 16);
        d.tkhd_height = static_cast<int>(read_u32_be(&file[at + 4]) >> 16);
        d.entry_width = read_u16_be(&file[entry.payload() + 24]);
        d.entry_height = read_u16_be(&file[entry.payload() + 26]);
    }
    return d;
}

// Every video frame of the planned files through change.
void edit_video(std::vector<made_file>& files, bool h265,
                const std::function<bytes(int type, const bytes& unit)>& change) {
    for (made_file& f : files) {
        for (rec_gop& g : f.spec.gops) {
            for (rec_frame& fr : g.frames) {
                if (fr.type != frame_type_aac)
                    fr.payload = rewrite_units(fr.payload, h265, change);
            }
        }
    }
}

using file_edit = std::function<void(std::vector<made_file>&)>;

// A unit of one type replaced by what make(unit) returns.
file_edit replace_h264_units(int type, const std::function<bytes(const bytes&)>& make) {
    return [type, make](std::vector<made_file>& files) {
        edit_video(files, false,
                   [&](int t, const bytes& unit) { return t == type ? make(unit) : unit; });
    };
}

// Every audio frame as ADTS with channel configuration 0 whose raw data
// block begins with a program_config_element cut after two bytes.
void unreadable_pce(std::vector<made_file>& files) {
    for (made_file& f : files) {
        for (rec_gop& g : f.spec.gops) {
            for (rec_frame& fr : g.frames) {
                if (fr.type == frame_type_aac)
                    fr.payload = adts_with_block({0xA0, 0x64}, 0);
            }
        }
    }
}

struct camera_row {
    const char* name;
    const char* stream;
    file_edit edit;  // nullptr: the stream as the encoder made it
    bool audio;
    const char* description;
    expected_output out;  // frames -1: every access unit of the stream; 0: deleted
};

}  // namespace

// Streams as cameras and hardware encoders record them, each exported whole
// as an "export all" job: every frame in the MP4, every peer reads it, and
// the size in tkhd and in the sample entry is the display size. Damaged
// parameter sets give no track: the job ends as one without video.
TEST_F(export_e2e, footage_as_cameras_record_it) {
    REC2MP4_NEED_PEERS();
    const auto sei_before_sps = replace_h264_units(7, [](const bytes& sps) {
        return cat({h264_user_data_sei("camera 01"), sps});
    });
    const auto no_parameter_sets = [](std::vector<made_file>& files) {
        edit_video(files, false,
                   [](int t, const bytes& unit) { return t == 7 || t == 8 ? bytes{} : unit; });
    };
    const auto zero_width =
        replace_h264_units(7, [](const bytes&) { return h264_baseline_sps(320, 240, 160); });
    const auto sps_cut_short =
        replace_h264_units(7, [](const bytes& sps) { return bytes(sps.begin(), sps.begin() + 9); });
    const auto h265_sps_cut_short = [](std::vector<made_file>& files) {
        edit_video(files, true, [](int t, const bytes& unit) {
            return t == 33 ? bytes(unit.begin(), unit.begin() + 16) : unit;
        });
    };
    const camera_row rows[] = {
        {"h264_delimiters", "h264_aud.h264", nullptr, false, "", {"h264", -1, 0, false}},
        {"h265_delimiters", "h265_aud.h265", nullptr, false, "", {"hevc", -1, 0, false}},
        {"h264_sei_before_the_sps",
         "h264_high.h264",
         sei_before_sps,
         false,
         "",
         {"h264", -1, 0, false}},
        {"h264_field_coded_1080",
         "h264_interlaced.h264",
         nullptr,
         false,
         "",
         {"h264", -1, 0, false, false, {}, 1920, 1080}},
        {"h264_high_444_predictive",
         "h264_444.h264",
         nullptr,
         false,
         "",
         {"h264", -1, 0, false, false, {}, 640, 360}},
        {"h264_high_422_10bit",
         "h264_422_10.h264",
         nullptr,
         false,
         "",
         {"h264", -1, 0, false, false, {}, 640, 360}},
        {"h265_main10_window",
         "h265_main10.h265",
         nullptr,
         false,
         "",
         {"hevc", -1, 0, false, false, {}, 636, 358}},
        {"h265_2160p",
         "h265_2160p.h265",
         nullptr,
         false,
         "",
         {"hevc", -1, 0, false, false, {}, 3840, 2160}},
        {"unreadable_pce_keeps_the_video",
         "h264_high.h264",
         unreadable_pce,
         true,
         "174 audio frames dropped",
         {"h264", -1, 0, false}},
        {"no_parameter_sets", "h264_high.h264", no_parameter_sets, true, "no media data", {}},
        {"sps_cropping_the_width_to_0", "h264_high.h264", zero_width, true, "no media data", {}},
        {"sps_cut_short", "h264_high.h264", sps_cut_short, true, "no media data", {}},
        {"h265_sps_cut_short", "h265.h265", h265_sps_cut_short, true, "no media data", {}},
    };
    for (const camera_row& r : rows) {
        SCOPED_TRACE(r.name);
        release();
        // Every row's output has the same name; a job without video leaves
        // the one before it alone.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        std::vector<made_file> files = plan({source(r.stream, 0, r.audio)});
        ASSERT_FALSE(files.empty());
        if (r.edit)
            r.edit(files);
        load(files);
        ASSERT_EQ(fill_export_all_tasks(dir / "out", {}), "");
        recording_view view;
        run(view);
        const export_task& task = *export_tasks.tasks[0];
        const fs::path out = task.out_path;
        EXPECT_EQ(view.description[0], r.description);
        if (r.out.frames == 0) {
            EXPECT_EQ(view.progress[0], "00%");
            EXPECT_EQ(task.frame_count, 0u);
            EXPECT_FALSE(fs::exists(out)) << "an output without video is deleted";
            continue;
        }
        EXPECT_EQ(view.progress[0], "100%");
        bytes stream;
        ASSERT_TRUE(read_file_bytes(media(r.stream), stream));
        const bool h265 = std::string(r.out.codec) == "hevc";
        const std::vector<access_unit> units =
            split_access_units(stream, h265 ? es_codec::h265 : es_codec::h264);
        expected_output e = r.out;
        e.frames = static_cast<int>(units.size());
        e.keys = static_cast<int>(
            std::count_if(units.begin(), units.end(), [](const access_unit& u) { return u.key; }));
        EXPECT_EQ(task.frame_count, units.size());
        expect_plays(out, e, 0, task);
        const declared_size d = video_track_size(out);
        EXPECT_EQ(d.tkhd_width, e.width);
        EXPECT_EQ(d.tkhd_height, e.height);
        EXPECT_EQ(d.entry_width, e.width);
        EXPECT_EQ(d.entry_height, e.height);
    }
}

// The job's trace against the record directory's own layout: the files
// read, the span written, the gaps closed, dropped frames and the marker
// that ended it; with the clock track, its cues read back from the file.
TEST_F(export_e2e, the_trace_follows_the_job) {
    use_time_zone("CST-8");  // base is 09:58:16 there
    struct row {
        const char* name;
        maker_options source;
        int64_t to;
        bool clock;
        std::size_t files_read;
        uint32_t video_samples;
        int64_t last_video;  // ms after base
        std::vector<std::pair<int64_t, int64_t>> gaps;
        uint64_t end_marker;
        std::vector<std::string> cues;
    };
    const row rows[] = {
        {"one_file",
         source("h264_high.h264", 0),
         4000,
         true,
         1,
         100,
         3960,
         {},
         0,
         {"2021-12-08 09:58:16", "2021-12-08 09:58:17", "2021-12-08 09:58:18",
          "2021-12-08 09:58:19"}},
        {"a_20s_gap_between_files",
         with(source("h264_high.h264", 0),
              [](maker_options& o) {
                  o.gops_per_file = 2;
                  o.gap_ms = 20000;
              }),
         30000,
         true,
         2,
         100,
         23960,
         {{1960, 22000}},
         0,
         {"2021-12-08 09:58:16", "2021-12-08 09:58:17", "2021-12-08 09:58:38",
          "2021-12-08 09:58:39"}},
        {"a_marker_past_the_end",
         with(source("h264_high.h264", 0),
              [](maker_options& o) {
                  o.markers = {{2, base + 5000, false}};
              }),
         4000,
         false,
         1,
         50,
         1960,
         {},
         base + 5000,
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        release();
        const std::vector<made_file> files = plan({r.source});
        load(files);
        add_range_task(0, r.to, dir / "out" / (std::string(r.name) + ".mp4"));
        export_task& task = *export_tasks.tasks[0];
        task.clock_track = r.clock;
        recording_view view;
        run(view);
        const export_trace& t = task.trace;
        const range_report range = report_range(task);
        EXPECT_EQ(range.requested.start_pts, base);
        EXPECT_EQ(range.requested.end_pts, base + static_cast<uint64_t>(r.to));
        ASSERT_EQ(t.files_read.size(), r.files_read);
        for (std::size_t i = 0; i < t.files_read.size(); ++i) {
            EXPECT_EQ(t.files_read[i].file_path, files[i].path);
            EXPECT_EQ(t.files_read[i].total_start_pts, record_catalog[i]->total_start_pts);
            EXPECT_EQ(t.files_read[i].total_end_pts, record_catalog[i]->total_end_pts);
        }
        EXPECT_EQ(task.frame_count, r.video_samples);
        EXPECT_EQ(t.first_video_pts, base);
        EXPECT_EQ(t.last_video_pts, base + static_cast<uint64_t>(r.last_video));
        std::vector<std::pair<int64_t, int64_t>> gaps;
        for (const closed_gap& g : t.gaps) {
            gaps.emplace_back(static_cast<int64_t>(g.before_pts - base),
                              static_cast<int64_t>(g.after_pts - base));
        }
        EXPECT_EQ(gaps, r.gaps);
        EXPECT_EQ(t.end_marker, r.end_marker);
        EXPECT_GT(task.audio_frame_count, 0u);
        EXPECT_EQ(t.dropped_video_frames + t.dropped_audio_frames, 0u);

        std::vector<uint8_t> file;
        ASSERT_TRUE(boxes::load(task.out_path, file));
        boxes::sample_table text;
        const bool has_text = boxes::read_sample_table(file, 2, text) && text.handler == "sbtl";
        EXPECT_EQ(has_text, r.clock);
        std::vector<std::string> cues;
        for (std::size_t i = 0; has_text && i < text.sizes.size(); ++i) {
            const auto at = file.begin() + static_cast<std::ptrdiff_t>(text.offsets[i]);
            cues.emplace_back(at + 2, at + static_cast<std::ptrdiff_t>(text.sizes[i]));
        }
        EXPECT_EQ(cues, r.cues);
    }
}

// A frame a path refuses is counted as dropped, not as written.
TEST_F(export_e2e, the_trace_counts_dropped_frames) {
    std::vector<made_file> files = plan({source("h264_high.h264", 0)});
    const std::size_t audio = audio_frames(files, 4000);
    for (rec_frame& f : files[0].spec.gops[1].frames) {
        if (f.type == frame_type_aac) {
            f.payload.resize(5);  // shorter than its ADTS header
            break;
        }
    }
    load(files);
    add_range_task(0, 4000, dir / "out" / "dropped.mp4");
    recording_view view;
    run(view);
    const export_trace& t = export_tasks.tasks[0]->trace;
    EXPECT_EQ(t.dropped_audio_frames, 1u);
    EXPECT_EQ(export_tasks.tasks[0]->audio_frame_count, audio - 1);
    EXPECT_EQ(t.first_audio_pts, base);
    EXPECT_EQ(t.dropped_video_frames, 0u);
}

// Pictures before the first parameter sets can make no track: they are
// footage the output lacks, and the job says so (damaged, exit code 3).
TEST_F(export_e2e, pictures_without_a_track_are_said_dropped) {
    std::vector<made_file> files = plan({source("h264_high.h264", 0)});
    std::size_t first_gop = 0;
    for (rec_frame& f : files[0].spec.gops[0].frames) {
        if (f.type == frame_type_aac)
            continue;
        ++first_gop;
        f.payload = rewrite_units(f.payload, false, [](int t, const bytes& unit) {
            return t == 7 || t == 8 ? bytes{} : unit;
        });
    }
    load(files);
    add_range_task(0, 4000, dir / "out" / "late.mp4");
    recording_view view;
    run(view);
    const export_task& task = *export_tasks.tasks[0];
    EXPECT_EQ(task.trace.lost_pictures, first_gop);
    EXPECT_GT(task.frame_count, 0u);
    EXPECT_EQ(task.result.outcome, job_outcome::damaged);
    EXPECT_EQ(view.description[0].rfind(std::to_string(first_gop) + " video frames dropped", 0),
              0u)
        << view.description[0];
}

namespace {

// 8 s of a 2 s GOP stream (the 4 s stream twice) with its AAC, from base:
// in one file, in two files 20 s apart, or in two files back to back.
enum class layout { one_file, a_20s_gap, two_files };

maker_options gop2s_recording(const char* stream, layout l) {
    return with(source(stream, 0), [l](maker_options& o) {
        o.repeat = 2;
        if (l != layout::one_file)
            o.gops_per_file = 2;
        if (l == layout::a_20s_gap)
            o.gap_ms = 20000;
    });
}

// The source pictures recorded from `from` to `to` (ms after base, both
// included), as ffmpeg decodes the stream (md5 of each): the recording's
// i-th picture is the stream's (i mod its length)-th.
std::vector<std::string> pictures_recorded(const std::vector<made_file>& files,
                                           const std::vector<std::string>& stream_md5, int64_t from,
                                           int64_t to) {
    std::vector<std::string> md5;
    std::size_t i = 0;
    for (const made_file& f : files) {
        for (const rec_gop& g : f.spec.gops) {
            for (const rec_frame& fr : g.frames) {
                if (fr.type == frame_type_aac)
                    continue;
                const auto at = static_cast<int64_t>(fr.pts - base);
                if (at >= from && at <= to)
                    md5.push_back(stream_md5[i % stream_md5.size()]);
                ++i;
            }
        }
    }
    return md5;
}

// The stream's pictures as ffmpeg decodes them, scaled to w x h grey levels.
std::vector<std::vector<uint8_t>> grey_pictures(const fs::path& stream, const char* format, int w,
                                                int h) {
    const peers::run_result r = peers::run_peer(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", format, "-i", peers::peer_path(stream), "-vf",
         "scale=" + std::to_string(w) + ":" + std::to_string(h), "-pix_fmt", "gray", "-f",
         "rawvideo", "-"});
    std::vector<std::vector<uint8_t>> pictures;
    const auto size = static_cast<std::size_t>(w * h);
    for (std::size_t at = 0; r.exit_code == 0 && at + size <= r.out.size(); at += size)
        pictures.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                              r.out.begin() + static_cast<std::ptrdiff_t>(at + size));
    return pictures;
}

// The index of the picture that looks most like `seen`.
std::size_t nearest_picture(const std::vector<std::vector<uint8_t>>& pictures,
                            const std::vector<uint8_t>& seen) {
    std::size_t best = 0;
    uint64_t best_distance = UINT64_MAX;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        uint64_t d = 0;
        for (std::size_t k = 0; k < seen.size() && k < pictures[i].size(); ++k)
            d += static_cast<uint64_t>(std::abs(int(pictures[i][k]) - int(seen[k])));
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

struct exact_range_row {
    const char* name;
    layout records;
    int64_t from;  // the requested range, ms after base
    int64_t to;
    int64_t first;       // the first picture presented, ms after base
    int pictures;        // presented
    int64_t length_ms;   // presented, the gap closed to 100 ms
    const char* description;
    std::vector<std::pair<int64_t, const char*>> chapters;  // movie time, title
    std::size_t gaps;                                       // between the stretches
    bool browser;  // headless Chromium shows the first picture at 0 (H.264)
};

}  // namespace

// Exact ranges over H.264 and H.265 in 2 s GOPs, judged by the peers: the
// decoded pictures (edit lists applied) are those recorded from the start
// to the end, the duration is the presented range's, audio starts and ends
// with the video, the chapters stand at each recorded stretch, the clock's
// first cue and the creation time are the first picture's instant; every
// reader plays it.
TEST_F(export_e2e, exact_ranges_judged_by_peers) {
    REC2MP4_NEED_PEERS();
    use_time_zone("CST-8");  // base is 09:58:16 there, 01:58:16 UTC
    const std::string day = "2021-12-08 09:58:";
    const exact_range_row rows[] = {
        {"start_mid_gop", layout::one_file, 3000, 6000, 3000, 76, 3040, "",
         {{0, "2021-12-08 09:58:19"}}, 0, true},
        {"start_on_a_gop_boundary", layout::one_file, 2000, 4000, 2000, 51, 2040, "",
         {{0, "2021-12-08 09:58:18"}}, 0, false},
        {"start_before_the_recording", layout::one_file, -3000, 3000, 0, 76, 3040,
         "presented range shorter than requested: starts 3.000 s late",
         {{0, "2021-12-08 09:58:16"}}, 0, false},
        {"end_mid_gop", layout::one_file, 0, 5000, 0, 126, 5040, "",
         {{0, "2021-12-08 09:58:16"}}, 0, false},
        // The recording, its audio included, ends at 8.057 s.
        {"end_after_the_recording", layout::one_file, 5000, 12000, 5000, 75, 3000,
         "presented range shorter than requested: ends 3.943 s early",
         {{0, "2021-12-08 09:58:21"}}, 0, false},
        // 3.000 to 3.960, the gap closed to 100 ms, then 24.000 to 25.000.
        {"across_a_gap", layout::a_20s_gap, 3000, 25000, 3000, 51, 2100,
         "1 gap of 20.0 s closed at 09:58:19",
         {{0, "2021-12-08 09:58:19"}, {1060, "2021-12-08 09:58:40"}}, 1, false},
        {"across_two_files", layout::two_files, 3000, 5000, 3000, 51, 2040, "",
         {{0, "2021-12-08 09:58:19"}, {1000, "2021-12-08 09:58:20"}}, 0, false},
    };
    struct codec {
        const char* stream;
        const char* format;  // ffmpeg's name of the raw stream
    };
    for (const codec& c : {codec{"h264_gop2s.h264", "h264"}, codec{"h265_gop2s.h265", "hevc"}}) {
        std::string error;
        const std::vector<std::string> stream_md5 =
            peers::ffmpeg_framemd5(media(c.stream), c.format, &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(stream_md5.size(), 100u);
        for (const exact_range_row& r : rows) {
            SCOPED_TRACE(std::string(c.stream) + ": " + r.name);
            release();
            const std::vector<made_file> files = plan({gop2s_recording(c.stream, r.records)});
            load(files);
            const fs::path out = dir / "out" / (std::string(c.format) + "_" + r.name + ".mp4");
            add_range_task(r.from, r.to, out);
            export_tasks.tasks[0]->clock_track = true;
            recording_view view;
            run(view);
            EXPECT_EQ(view.description[0], r.description);
            const export_task& task = *export_tasks.tasks[0];

            EXPECT_EQ(peers::ffmpeg_framemd5(out, "", &error),
                      pictures_recorded(files, stream_md5, r.from, r.to));
            EXPECT_EQ(error, "");
            const peers::probe_result p = peers::ffprobe_file(out);
            ASSERT_TRUE(p.ok) << p.error;
            EXPECT_NEAR(static_cast<double>(p.duration_ms), static_cast<double>(r.length_ms), 40);
            const peers::probe_stream* v = p.find("video");
            const peers::probe_stream* a = p.find("audio");
            ASSERT_NE(v, nullptr);
            ASSERT_NE(a, nullptr);
            const std::vector<peers::probe_packet> shown = presented(*v);
            const std::vector<peers::probe_packet> heard = presented(*a);
            ASSERT_EQ(shown.size(), static_cast<std::size_t>(r.pictures));
            ASSERT_FALSE(heard.empty());
            EXPECT_EQ(shown.front().pts_ms, 0);
            EXPECT_NEAR(static_cast<double>(heard.front().pts_ms), 0, aac_frame_ms)
                << "audio starts with the video";
            EXPECT_NEAR(static_cast<double>(heard.back().pts_ms + aac_frame_ms),
                        static_cast<double>(r.length_ms), 2 * aac_frame_ms)
                << "audio ends with the video";

            std::vector<std::pair<int64_t, std::string>> chapters;
            for (const peers::chapter& ch : peers::ffprobe_chapters(out, &error))
                chapters.emplace_back(ch.start_ms, ch.title);
            EXPECT_EQ(error, "");
            std::vector<std::pair<int64_t, std::string>> want(r.chapters.begin(),
                                                              r.chapters.end());
            EXPECT_EQ(chapters, want);
            // The clock's first cue shows the first picture's second, from 0.
            const std::vector<peers::srt_cue> cues = peers::ffmpeg_srt_cues(out, &error);
            EXPECT_EQ(error, "");
            ASSERT_FALSE(cues.empty());
            EXPECT_EQ(cues[0].start_ms, 0);
            EXPECT_EQ(cues[0].text, r.chapters[0].second);
            const range_report range = report_range(task);
            EXPECT_EQ(range.stretches.size(), r.chapters.size());
            EXPECT_EQ(range.gaps.size(), r.gaps);
            EXPECT_EQ(range.shown.start_pts, base + static_cast<uint64_t>(r.first));

            // The first picture's instant in UTC, as examiners read it.
            const int64_t first_second = (static_cast<int64_t>(base) + r.first) / 1000 % 60;
            char created[32];
            std::snprintf(created, sizeof created, "2021:12:08 01:58:%02d",
                          static_cast<int>(first_second));
            EXPECT_EQ(peers::exiftool_value(out, "QuickTime:CreateDate", {}, &error), created)
                << error;
            const auto tags = peers::ffprobe_format_tags(out, &error);
            char local[40];
            std::snprintf(local, sizeof local, "2021-12-08T09:58:%02d+0800",
                          static_cast<int>(first_second));
            EXPECT_EQ(tags.count("date") ? tags.at("date") : "", local);

            EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(out));
            EXPECT_TRUE(peers::gst_qtdemux_ok(out));
            EXPECT_TRUE(peers::mediainfo_ok(out));

            if (r.browser && std::string(c.format) == "h264") {
                if (!peers::browser_on_path()) {
                    if (peers::peers_required())
                        ADD_FAILURE() << "chromium missing";
                    continue;
                }
                const std::vector<uint8_t> seen = peers::browser_picture_at_zero(out, 32, 24, &error);
                ASSERT_FALSE(seen.empty()) << error;
                const std::size_t at_start = static_cast<std::size_t>(r.first / 40) % 100;
                EXPECT_EQ(nearest_picture(grey_pictures(media(c.stream), c.format, 32, 24), seen),
                          at_start)
                    << "the browser shows at 0 the picture recorded at the start";
            }
        }
    }
}

// A stream that changes inside a job's range: the job goes on into a next
// output from the frame that changed, NAME_001.mp4 up to the change and
// NAME_002.mp4 from it, each playing on its own, their pictures together
// those of the recording, each once. A whole file (export all) holding the
// change goes into parts too.
TEST_F(export_e2e, a_stream_change_goes_on_into_parts) {
    REC2MP4_NEED_PEERS();
    use_time_zone("CST-8");  // base is 09:58:16 there
    struct part {
        const char* codec;
        const char* stream;  // what its pictures are, from the stream's first
        const char* format;
        int sample_rate;
        int channels;
    };
    struct row {
        const e2e::record_dir_spec& records;
        bool whole_file;  // both recordings in one record file, exported whole
        std::string description;
        part first;
        part second;
    };
    const part h264{"h264", "h264_high.h264", "h264", 44100, 2};
    const row rows[] = {
        {e2e::record_dir("codec_change_goes_on_into_a_part"), false,
         "2 parts: video encoder change at 09:58:21; presented range shorter than requested: "
         "ends 0.983 s early",
         h264, {"hevc", "h265.h265", "hevc", 44100, 2}},
        {e2e::record_dir("codec_change_goes_on_into_a_part"), true,
         "2 parts: video encoder change at 09:58:21", h264, {"hevc", "h265.h265", "hevc", 44100, 2}},
        // The new audio format is confirmed by its second frame; its first,
        // held back while it stood alone, begins the second part's audio.
        {e2e::record_dir("audio_format_change_goes_on_into_a_part"), false,
         "2 parts: audio configuration change at 09:58:20; presented range shorter than "
         "requested: ends 1.990 s early",
         h264, {"h264", "h264_high.h264", "h264", 48000, 1}},
        {e2e::record_dir("picture_size_change_goes_on_into_a_part"), false,
         "2 parts: picture size change at 09:58:20; presented range shorter than requested: "
         "ends 1.983 s early",
         h264, {"h264", "h264_444.h264", "h264", 44100, 2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.records.name) + (r.whole_file ? ", whole file" : ""));
        release();
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const std::vector<made_file> files = plan(r.records.sources);
        ASSERT_EQ(files.size(), 2u);
        fs::path name;
        if (r.whole_file) {
            made_file both = files[0];
            both.spec.gops.insert(both.spec.gops.end(), files[1].spec.gops.begin(),
                                  files[1].spec.gops.end());
            load({both});
            ASSERT_EQ(fill_export_all_tasks(dir / "out", {}), "");
            name = dir / "out" / "20211208_095816_000.mp4";
        } else {
            load(files);
            name = dir / "out" / (std::string(r.records.name) + ".mp4");
            add_range_task(0, 10000, name);
        }
        recording_view view;
        run(view);
        EXPECT_EQ(view.description[0], r.description);
        EXPECT_EQ(view.progress[0], "100%");
        // The ranges run on past the recordings' end.
        EXPECT_EQ(export_tasks.tasks[0]->result.outcome,
                  r.whole_file ? job_outcome::done : job_outcome::partial);

        const fs::path parts[] = {part_path_of(name, 1), part_path_of(name, 2)};
        std::vector<fs::path> left;
        for (const fs::directory_entry& e : fs::directory_iterator(dir / "out"))
            left.push_back(e.path());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, std::vector<fs::path>(std::begin(parts), std::end(parts)))
            << "the parts, and nothing at the job's own name";
        std::vector<std::string> recorded;
        std::vector<std::string> shown_md5;
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("part " + std::to_string(k + 1));
            const part& want = k == 0 ? r.first : r.second;
            std::string error;
            const std::vector<std::string> stream_md5 =
                peers::ffmpeg_framemd5(media(want.stream), want.format, &error);
            ASSERT_EQ(error, "");
            const std::vector<std::string> pictures = pictures_recorded(
                {files[static_cast<std::size_t>(k)]}, stream_md5, 0, 10000);
            recorded.insert(recorded.end(), pictures.begin(), pictures.end());
            const std::vector<std::string> part_md5 = peers::ffmpeg_framemd5(parts[k], "", &error);
            EXPECT_EQ(error, "");
            shown_md5.insert(shown_md5.end(), part_md5.begin(), part_md5.end());
            const peers::probe_result p = peers::ffprobe_file(parts[k]);
            ASSERT_TRUE(p.ok) << p.error;
            const peers::probe_stream* v = p.find("video");
            const peers::probe_stream* a = p.find("audio");
            ASSERT_NE(v, nullptr);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(v->codec_name, want.codec);
            ASSERT_FALSE(v->packets.empty());
            EXPECT_TRUE(v->packets.front().key) << "the part begins with a key frame";
            EXPECT_EQ(a->sample_rate, want.sample_rate);
            EXPECT_EQ(a->channels, want.channels);
            const std::vector<peers::probe_packet> shown = presented(*v);
            const std::vector<peers::probe_packet> heard = presented(*a);
            ASSERT_FALSE(shown.empty());
            ASSERT_FALSE(heard.empty());
            EXPECT_NEAR(static_cast<double>(heard.front().pts_ms),
                        static_cast<double>(shown.front().pts_ms), aac_frame_ms)
                << "audio starts with the video";
            EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(parts[k]));
            EXPECT_TRUE(peers::gst_qtdemux_ok(parts[k]));
            EXPECT_TRUE(peers::mediainfo_ok(parts[k]));
        }
        // The video parts end where the stream changed: at the new codec's
        // or size's key frame, at the audio frame that confirmed the new
        // format (the pictures of its GOP before it, in the first part,
        // are the second's for the decoder only).
        EXPECT_EQ(shown_md5, recorded) << "the parts in order present every picture once; "
                                       << shown_md5.size() << " of " << recorded.size();
    }
}
