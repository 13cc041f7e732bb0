// The export step over record files made from the ffmpeg streams: choosing
// files, reading GOPs, splitting frames, ending tasks, pause and completion.
#include "export/export_step.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <functional>

#include "catalog/date_text.h"
#include "common/bytes.h"
#include "common/platform.h"
#include "export/job_output.h"
#include "export_fixture.h"
#include "mp4/mp4_boxes.h"
#include "storage/record_format.h"
#include "tests/support/box_walker.h"

namespace {

using step_test = export_test;

rec_file_spec file_of(std::vector<rec_gop> gops) {
    rec_file_spec spec;
    spec.gops = std::move(gops);
    return spec;
}

std::vector<access_unit> h264_units() {
    return load_units("h264_baseline.h264", es_codec::h264);
}

uint64_t end_of(const std::vector<rec_gop>& gops) {
    return gops.back().pts + gops.back().duration;
}

boxes::sample_table table_of(const std::filesystem::path& path, int track) {
    bytes file;
    boxes::sample_table t;
    EXPECT_TRUE(boxes::load(path, file));
    std::string error;
    EXPECT_TRUE(boxes::read_sample_table(file, track, t, &error)) << error;
    return t;
}

// select_storage over catalogue entries given only their totals.
TEST_F(step_test, select_storage_rules) {
    struct span {
        uint64_t start, end;
    };
    struct row {
        const char* name;
        std::vector<span> files;
        uint64_t cur;
        int chosen;  // index, -1 none
        uint64_t cur_after;
    };
    const row rows[] = {
        {"covered", {{1000, 9000}}, 2000, 0, 2000},
        {"both cover: the later in catalogue order", {{1000, 9000}, {500, 8000}}, 2000, 1, 2000},
        {"last second is not covered", {{1000, 9000}}, 8000, -1, 8000},
        {"last second: the next file", {{1000, 9000}, {8500, 20000}}, 8000, 1, 8500},
        {"before the first file", {{5000, 9000}, {3000, 4000}}, 1000, 1, 3000},
        {"in a gap", {{1000, 4000}, {10000, 20000}}, 5000, 1, 10000},
        {"equal starts: the earlier entry", {{10000, 20000}, {10000, 30000}}, 5000, 1, 10000},
        {"after everything", {{1000, 4000}}, 5000, -1, 5000},
        {"empty catalogue", {}, 5000, -1, 5000},
        // A span of 1000 ms or less never covers: read anyway.
        {"short file", {{10000, 10400}}, 5000, 0, 10000},
        {"single instant", {{10000, 10000}}, 10000, 0, 10000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_record_catalog();
        for (const span& s : r.files) {
            auto f = std::make_unique<file_storage>("x.bin", dir / "x.bin");
            f->total_start_pts = s.start;
            f->total_end_pts = s.end;
            record_catalog.push_back(std::move(f));
        }
        export_task t;
        t.cur_pts = r.cur;
        file_storage* got = select_storage(t);
        EXPECT_EQ(got,
                  r.chosen < 0 ? nullptr : record_catalog[static_cast<size_t>(r.chosen)].get());
        EXPECT_EQ(t.cur_pts, r.cur_after);
    }
}

TEST_F(step_test, exports_a_file_with_video_and_audio) {
    NEED_MEDIA("h264_baseline.h264");
    NEED_MEDIA("aac.adts");
    const auto units = h264_units();
    const auto audio = load_adts("aac.adts");
    const auto gops = make_gops(units, 1, 1700000000000, audio);
    load_catalog({file_of(gops)});
    export_task& t = add_job(gops.front().pts, end_of(gops));
    const std::filesystem::path out = t.out_path;

    log_capture logs;
    ASSERT_GT(run_to_completion(), 0);
    EXPECT_EQ(view.status, "complete: 1 of 1 job done");
    EXPECT_EQ(view.caption, "ok");
    EXPECT_EQ(view.progress[0], "100%");
    EXPECT_EQ(view.description[0], "");
    EXPECT_EQ(view.calls.front(), "status export: " + out.string());
    EXPECT_EQ(t.frame_count, units.size());
    EXPECT_FALSE(record_catalog[0]->is_open());
    EXPECT_EQ(t.out_file, nullptr);

    // Tracks in the order of creation: the video frame comes first.
    const boxes::sample_table v = table_of(out, 0);
    const boxes::sample_table a = table_of(out, 1);
    EXPECT_EQ(v.handler, "vide");
    EXPECT_EQ(v.sizes.size(), units.size());
    EXPECT_EQ(a.handler, "soun");
    size_t audio_in_file = 0;
    for (const rec_gop& g : gops) {
        for (const rec_frame& f : g.frames)
            audio_in_file += f.type == 4;
    }
    EXPECT_EQ(a.sizes.size(), audio_in_file);
    EXPECT_EQ(t.audio_frame_count, audio_in_file);
    EXPECT_TRUE(t.skipped_gops.empty());
    EXPECT_TRUE(t.delivered);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4.part"));

    // Completed: later ticks change nothing.
    const size_t calls = view.calls.size();
    for (int i = 0; i < 3; ++i)
        export_step(view);
    EXPECT_EQ(view.calls.size(), calls);
}

// The room kept for moov follows the recorded time, not the file's span:
// a GOP stamped twenty years late (damage, a clock jump) must not fill the
// output with the index room of twenty years.
TEST_F(step_test, a_stray_timestamp_does_not_bloat_the_index_room) {
    NEED_MEDIA("h264_baseline.h264");
    auto gops = make_gops(h264_units(), 1, 1700000000000);
    ASSERT_GE(gops.size(), 2u);
    constexpr uint64_t twenty_years_ms = 20ull * 365 * 24 * 3600 * 1000;
    rec_gop& stray = gops.back();
    stray.pts += twenty_years_ms;
    for (rec_frame& f : stray.frames)
        f.pts += twenty_years_ms;
    load_catalog({file_of(gops)});
    export_task& t = add_job(gops.front().pts, end_of(gops));
    const std::filesystem::path out = t.out_path;
    ASSERT_GT(run_to_completion(), 0);
    // The stray GOP is still footage: reached across a gap, closed, said so.
    EXPECT_EQ(view.description[0].rfind("1 gap of 630720000.0 s closed at ", 0), 0u)
        << view.description[0];

    bytes file;
    ASSERT_TRUE(boxes::load(out, file));
    const boxes::box room = boxes::find(file, "free");
    EXPECT_LT(room.found() ? room.size : 0, uint64_t{1} << 20);
    EXPECT_LT(file.size(), std::filesystem::file_size(dir / "rec0.bin") + (uint64_t{1} << 20));
}

// The room kept for moov is sized from the range's first GOP and its GOP
// count: moov fits (the finish neither opens room nor moves the media
// data) and little of the room is left over as a free box, for a short
// job as for a long one, with audio between the frames or not.
TEST_F(step_test, the_index_room_fits_moov_with_little_to_spare) {
    NEED_MEDIA("h264_baseline.h264");
    NEED_MEDIA("h265.h265");
    NEED_MEDIA("aac.adts");
    const auto audio_once = load_adts("aac.adts");
    struct row {
        const char* what;
        const char* stream;
        es_codec codec;
        int repeat;
        bool audio;
        bool clock;
    };
    const row rows[] = {
        {"a few GOPs of video", "h264_baseline.h264", es_codec::h264, 1, false, false},
        {"video and audio between its frames", "h264_baseline.h264", es_codec::h264, 1, true,
         false},
        {"many GOPs, audio and the clock track", "h264_baseline.h264", es_codec::h264, 30, true,
         true},
        {"H.265 and audio", "h265.h265", es_codec::h265, 10, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_lists();
        std::vector<access_unit> units;
        std::vector<bytes> audio;
        for (int i = 0; i < r.repeat; ++i) {
            const auto once = load_units(r.stream, r.codec);
            units.insert(units.end(), once.begin(), once.end());
            if (r.audio)
                audio.insert(audio.end(), audio_once.begin(), audio_once.end());
        }
        const auto gops = make_gops(units, r.codec == es_codec::h265 ? 2 : 1, 1700000000000, audio);
        load_catalog({file_of(gops)});
        export_task& t = add_job(gops.front().pts, end_of(gops));
        t.clock_track = r.clock;
        const std::filesystem::path out = t.out_path;
        ASSERT_GT(run_to_completion(), 0);
        bytes file;
        ASSERT_TRUE(boxes::load(out, file));
        ASSERT_TRUE(boxes::top_level_is(file, {"ftyp", "moov", "free", "mdat"}))
            << "moov outgrew its room";
        const uint64_t moov = boxes::find(file, "moov").size;
        const uint64_t room = boxes::find(file, "free").size;
        EXPECT_LT(room, moov / 4 + 4096) << "moov " << moov;
    }
}

// Tasks that end without reading video, one per row.
TEST_F(step_test, tasks_that_find_no_media) {
    NEED_MEDIA("h264_baseline.h264");
    const auto units = h264_units();
    const std::vector<access_unit> first_second(units.begin(), units.begin() + 25);
    const auto a = make_gops(first_second, 1, 100000);
    const auto b = make_gops(first_second, 1, 200000);
    struct row {
        const char* name;
        bool with_files;
        uint64_t start, end;
    };
    const row rows[] = {
        {"empty catalogue", false, 100000, 101000},
        {"range in the gap", true, 150000, 160000},
        {"range after the last file", true, 300000, 400000},
        {"range ends at the next file's start", true, 150000, 200000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        view = recording_view{};
        if (r.with_files)
            load_catalog({file_of(a), file_of(b)});
        export_task& t = add_job(r.start, r.end);
        log_capture logs;
        EXPECT_EQ(run_to_completion(10), 2);
        EXPECT_EQ(view.description[0], "no media data");
        EXPECT_EQ(view.progress[0], "00%");
        EXPECT_FALSE(std::filesystem::exists(t.out_path));
    }
}

// The GOP that holds the start reaches it with its audio only: its
// pictures, all before the start, are written for nothing, and with none
// presented the job has no media data and leaves no output.
TEST_F(step_test, pictures_only_before_the_start_are_no_media) {
    NEED_MEDIA("h264_baseline.h264");
    NEED_MEDIA("aac.adts");
    const auto units = h264_units();
    const std::vector<access_unit> first_second(units.begin(), units.begin() + 25);
    const auto a = make_gops(first_second, 1, 100000, load_adts("aac.adts"));
    ASSERT_EQ(end_of(a), 100999u);  // the last picture at 100960, audio up to 100999
    load_catalog({file_of(a), file_of(make_gops(first_second, 1, 200000))});
    export_task& t = add_job(100980, 101500);
    log_capture logs;
    ASSERT_GT(run_to_completion(10), 0);
    EXPECT_EQ(t.frame_count, 25u);
    EXPECT_EQ(view.description[0], "no media data");
    EXPECT_EQ(view.progress[0], "00%");
    EXPECT_FALSE(std::filesystem::exists(t.out_path));
}

TEST_F(step_test, record_file_that_cannot_be_reopened) {
    NEED_MEDIA("h264_baseline.h264");
    const auto gops = make_gops(h264_units(), 1, 100000);
    load_catalog({file_of(gops)});
    std::filesystem::remove(record_catalog[0]->file_path);
    export_task& t = add_job(100000, end_of(gops));
    log_capture logs;
    EXPECT_EQ(run_to_completion(10), 2);
    EXPECT_EQ(view.description[0],
              "open record file failed: rec0.bin: cannot open (No such file or directory)");
    EXPECT_FALSE(std::filesystem::exists(t.out_path));
    EXPECT_FALSE(record_catalog[0]->is_open());
}

// A range that starts before the data and spans a 20 s gap between two
// files: cur_pts jumps to each file's start and the gap becomes 100 ms.
TEST_F(step_test, range_across_a_gap_between_files) {
    NEED_MEDIA("h264_baseline.h264");
    const auto units = h264_units();
    const std::vector<access_unit> half1(units.begin(), units.begin() + 50);
    const std::vector<access_unit> half2(units.begin() + 50, units.end());
    const auto a = make_gops(half1, 1, 100000);
    const auto b = make_gops(half2, 1, end_of(a) + 20000);
    load_catalog({file_of(b), file_of(a)});  // catalogue order does not matter
    export_task& t = add_job(90000, end_of(b));
    log_capture logs;
    ASSERT_GT(run_to_completion(), 0);
    EXPECT_EQ(view.description[0].rfind("presented range shorter than requested: starts 10.000 s "
                                        "late; 1 gap of 20.0 s closed at ",
                                        0),
              0u)
        << view.description[0];
    EXPECT_EQ(t.frame_count, units.size());
    const boxes::sample_table v = table_of(t.out_path, 0);
    ASSERT_EQ(v.times.size(), units.size());
    EXPECT_EQ(v.times[50] - v.times[49], 100u);
    EXPECT_EQ(v.times[49] - v.times[48], 40u);
}

// Two files whose spans overlap: the first's last GOP claims to run 17 ms
// into the second's first GOP. Once the first is read to its end the
// export goes on just past its last frame, so the second's first GOP is
// read as well; every picture is exported once, without a gap.
TEST_F(step_test, overlapping_files_lose_no_gop) {
    NEED_MEDIA("h264_baseline.h264");
    const auto units = h264_units();
    const std::vector<access_unit> half1(units.begin(), units.begin() + 50);
    const std::vector<access_unit> half2(units.begin() + 50, units.end());
    auto a = make_gops(half1, 1, 100000);
    const auto b = make_gops(half2, 1, 100000 + 50 * 40);
    a.back().duration = static_cast<uint16_t>(b.front().pts + 17 - a.back().pts);
    load_catalog({file_of(a), file_of(b)});
    ASSERT_EQ(record_catalog[0]->total_end_pts, record_catalog[1]->total_start_pts + 17);
    export_task& t = add_job(100000, end_of(b));
    log_capture logs;
    ASSERT_GT(run_to_completion(), 0);
    EXPECT_EQ(view.description[0], "");
    EXPECT_EQ(t.frame_count, units.size());
    EXPECT_TRUE(t.trace.gaps.empty());
    const boxes::sample_table v = table_of(t.out_path, 0);
    ASSERT_EQ(v.times.size(), units.size());
    EXPECT_EQ(v.times[50] - v.times[49], 40u);
}

// A file without an index whose scan stopped at 20000 GOPs: a job whose
// range goes on to the end of what the scan found says that it may have
// lost what lies beyond; one that ends before does not.
TEST_F(step_test, a_scan_stopped_at_20000_gops_is_reported) {
    NEED_MEDIA("h264_baseline.h264");
    std::vector<rec_gop> gops = make_gops(h264_units(), 1, 100000);
    const uint64_t video_end = end_of(gops);
    while (gops.size() < 20001) {
        rec_gop g;  // a frame of a type that is not exported
        g.pts = end_of(gops) + 1;
        g.duration = 9;
        g.frames = {{g.pts, 9, {1, 2, 3}}};
        gops.push_back(g);
    }
    rec_file_spec unindexed = file_of(gops);
    unindexed.index = rec_index::none;
    load_catalog({unindexed});
    ASSERT_TRUE(record_catalog[0]->scan_stopped);
    ASSERT_EQ(record_catalog[0]->gop_count, 20000);
    struct row {
        const char* name;
        uint64_t end;
        const char* description;
    };
    const row rows[] = {
        {"to the end of the scan", record_catalog[0]->total_end_pts, "stopped at 20000 GOPs"},
        {"ending before it", video_end + 1000, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clear_tasks();
        export_tasks.completed = false;
        view = recording_view{};
        std::filesystem::remove(dir / "out.mp4");  // the row before's, not to be replaced
        export_task& t = add_job(100000, r.end);
        log_capture logs;
        ASSERT_GT(run_to_completion(30000), 0);
        EXPECT_EQ(view.description[0], r.description);
        EXPECT_EQ(t.result.outcome, *r.description ? job_outcome::damaged : job_outcome::done);
        EXPECT_EQ(t.frame_count, 100u);
    }
}

// A file of 1000 ms or less is still exported, and the task ends.
TEST_F(step_test, short_file_is_read_and_the_task_ends) {
    NEED_MEDIA("h264_baseline.h264");
    const auto units = h264_units();
    const std::vector<access_unit> ten(units.begin(), units.begin() + 10);
    const auto gops = make_gops(ten, 1, 100000);
    load_catalog({file_of(gops)});
    export_task& t = add_job(gops.front().pts, end_of(gops));
    log_capture logs;
    ASSERT_GT(run_to_completion(50), 0);
    EXPECT_EQ(t.frame_count, 10u);
    EXPECT_EQ(view.description[0], "");
}

// The file's tail holds only audio, more than a second past its last video
// frame: the file is left once exhausted and its audio written once.
TEST_F(step_test, exhausted_file_is_not_read_again) {
    NEED_MEDIA("h264_baseline.h264");
    NEED_MEDIA("aac.adts");
    const auto units = h264_units();
    const auto audio = load_adts("aac.adts");
    const std::vector<access_unit> first_second(units.begin(), units.begin() + 25);
    auto gops = make_gops(first_second, 1, 100000);
    rec_gop tail;
    tail.pts = end_of(gops) + 3000;
    tail.duration = 3000;
    for (size_t i = 0; i < 20; ++i)
        tail.frames.push_back({tail.pts + 23 * i, 4, audio[i]});
    gops.push_back(tail);
    load_catalog({file_of(gops)});
    export_task& t = add_job(100000, end_of(gops) + 60000);
    log_capture logs;
    ASSERT_GT(run_to_completion(50), 0);
    EXPECT_EQ(t.frame_count, 25u);
    // The range runs a minute past the file's recorded end.
    EXPECT_EQ(view.description[0], "presented range shorter than requested: ends 60.000 s early");
    EXPECT_EQ(table_of(t.out_path, 1).sizes.size(), 20u);
}

// A GOP that cannot be read whole is lost; the GOPs after it in the same
// file are still exported, and the task names each one it left out. One
// good file of four GOPs, damaged once per row: before it is loaded, or
// after the first step, while the export has it open.
TEST_F(step_test, damaged_gops_are_skipped_and_counted) {
    NEED_MEDIA("h264_baseline.h264");
    const auto units = h264_units();
    const auto gops = make_gops(units, 1, 100000);
    ASSERT_EQ(gops.size(), 4u);
    const bytes good = build_record_file(file_of(gops));
    constexpr uint32_t entry_size = 29;  // version 2
    const auto entry = [&](size_t gop) { return good.data() + index_area_pos + gop * entry_size; };
    const auto gop_offset = [&](size_t gop) { return read_u32_le(entry(gop) + 2); };
    const std::filesystem::path path = dir / "rec.bin";

    struct row {
        const char* name;
        std::function<void(bytes&)> before;         // on the file's bytes
        std::function<void(file_storage&)> during;  // after the first step
        std::vector<size_t> lost;                   // GOP numbers, in reading order
        std::string reason;
    };
    const row rows[] = {
        {"GOP past the end of the file",
         [&](bytes& b) { put_u32_le(b.data() + (entry(1) - good.data()) + 2, 0x7FFFFF00); },
         nullptr,
         {1},
         "GOP runs past the end of the file"},
        {"frame data past its GOP",
         [&](bytes& b) { put_u32_le(b.data() + gop_offset(2) + 12, 0x7FFFFFF0); },
         nullptr,
         {2},
         "frame data runs past the end of its GOP"},
        {"GOP without frame bytes",
         [&](bytes& b) { put_u32_le(b.data() + (entry(3) - good.data()) + 6, 0); },
         nullptr,
         {3},
         "GOP without frame bytes"},
        {"file cut shorter while exported",
         nullptr,
         [&](file_storage& f) { std::filesystem::resize_file(f.file_path, gop_offset(2) + 10); },
         {2, 3},
         "record file shrank"},
#ifndef _WIN32
        {"read failure",
         nullptr,
         [&](file_storage& f) {
             platform::close_file(f.fd);
             f.fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);  // reads fail with EISDIR
             f.rpos = 0;
         },
         {1, 2, 3},
         "read failed (Is a directory)"},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        view = recording_view{};
        bytes file = good;
        if (r.before)
            r.before(file);
        {
            int err = 0;
            std::FILE* f = platform::open_stream(path, "wb", err);
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
            std::fclose(f);
        }
        load_record_catalog({"rec.bin"}, {path}, nullptr);
        ASSERT_EQ(record_catalog.size(), 1u);
        std::filesystem::remove(dir / "out.mp4");  // the row before's, not to be replaced
        export_task& t = add_job(100000, end_of(gops));
        log_capture logs;
        export_step(view);
        ASSERT_EQ(t.frame_count, gops[0].frames.size());
        if (r.during)
            r.during(*record_catalog[0]);
        ASSERT_GT(run_to_completion(50), 0);

        size_t lost_frames = 0;
        ASSERT_EQ(t.skipped_gops.size(), r.lost.size());
        for (size_t i = 0; i < r.lost.size(); ++i) {
            lost_frames += gops[r.lost[i]].frames.size();
            EXPECT_EQ(t.skipped_gops[i].file_name, "rec.bin");
            EXPECT_EQ(t.skipped_gops[i].offset,
                      read_u32_le(file.data() + index_area_pos + r.lost[i] * entry_size + 2));
            EXPECT_EQ(t.skipped_gops[i].reason, r.reason);
        }
        EXPECT_EQ(t.frame_count, units.size() - lost_frames);
        // The footage lost at the end is damage, not a range beyond the recording.
        EXPECT_EQ(view.description[0], skipped_gops_text(r.lost.size()));
        EXPECT_EQ(view.progress[0], "100%");
        EXPECT_EQ(table_of(t.out_path, 0).sizes.size(), units.size() - lost_frames);
        reset_lists();
    }
}

// handle_frame_data on a running task with an open output.
class frames_test : public step_test {
  protected:
    std::vector<access_unit> units;
    void SetUp() override {
        step_test::SetUp();
        if (media_file("h264_baseline.h264").empty())
            GTEST_SKIP() << "media stream missing";
        units = h264_units();
    }
    bool handle(const std::vector<rec_frame>& frames, size_t cut = 0, const bytes& extra = {}) {
        bytes gop = encode_frames(frames);
        gop.resize(gop.size() - cut);
        gop.insert(gop.end(), extra.begin(), extra.end());
        grow_sample_buffer(1 << 20);
        return handle_frame_data(view, *export_tasks.tasks[0], gop.data(),
                                 static_cast<uint32_t>(gop.size()));
    }
};

TEST_F(frames_test, time_marker_ends_the_task_only_past_the_range) {
    struct row {
        const char* name;
        std::string marker;
        bool ends;
        bytes after_gop = {};  // bytes behind the marked frame, outside its payload
    };
    const row rows[] = {
        {"equal to end_pts", "{\"ts\":5000}", false},
        {"past end_pts", "{\"ts\":5001}", true},
        {"leading blanks", "{\"ts\":  5001}", true},
        {"digits stop at a letter", "{\"ts\":5001x}", true},
        {"zero", "{\"ts\":0}", false},
        {"no closing brace", "{\"ts\":5001", false},
        {"brace too far", "{\"ts\":5001" + std::string(40, ' ') + "}", false},
        // The brace is looked for in the 32 bytes after the marker.
        {"brace at the window's last byte", "{\"ts\":5001" + std::string(27, ' ') + "}", true},
        {"brace just past the window", "{\"ts\":5001" + std::string(28, ' ') + "}", false},
        {"brace past the payload", "{\"ts\":5001", false, {0x7D}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        view = recording_view{};
        export_task& t = open_job();
        t.start_pts = t.cur_pts = 1000;
        t.end_pts = 5000;
        bytes marked = units[1].data;
        marked.insert(marked.end(), r.marker.begin(), r.marker.end());
        log_capture logs;
        EXPECT_EQ(handle({{1000, 1, units[0].data}, {1040, 1, marked}}, 0, r.after_gop), r.ends);
        EXPECT_EQ(t.frame_count, r.ends ? 1u : 2u);
        EXPECT_EQ(logs.has("record_file_download handle_frame_data, reach end[5000] < pts[5001]"),
                  r.ends);
        EXPECT_EQ(export_tasks.current, r.ends ? 1 : 0);
        if (r.ends) {
            EXPECT_EQ(view.description[0], "ended at the time marker of " + format_pts_text(5001));
            EXPECT_EQ(view.progress[0], "100%");
            EXPECT_TRUE(std::filesystem::exists(t.out_path));
        }
    }
}

// Each change of codec inside the range goes on into a next output, begun
// by the frame of the new codec; the outputs are the job's parts.
TEST_F(frames_test, video_type_change_goes_on_into_a_next_output) {
    if (media_file("h265.h265").empty())
        GTEST_SKIP() << "media stream missing";
    const auto hevc = load_units("h265.h265", es_codec::h265);
    export_task& t = add_job(1000, 9000);
    int err = 0;
    t.out_file = create_output_file(t.out_path, t.part_path, err);
    ASSERT_NE(t.out_file, nullptr) << err;
    t.opened_output = true;
    ASSERT_EQ(open_task_writer(t, output_file_io(), t.out_file.get()), 0);
    log_capture logs;
    EXPECT_FALSE(
        handle({{1000, 1, units[0].data}, {3000, 2, hevc[0].data}, {5000, 1, units[0].data}}));
    EXPECT_TRUE(logs.has("record_file_download handle_frame_data, video_type change[1-->2]"));
    EXPECT_TRUE(logs.has("record_file_download handle_frame_data, video_type change[2-->1]"));
    EXPECT_EQ(t.frame_count, 3u);
    EXPECT_EQ(t.cur_pts, 5001u);
    EXPECT_EQ(export_tasks.current, 0) << "the job goes on";
    finish_task(view, "");
    EXPECT_EQ(view.description[0], "3 parts: video encoder change at " +
                                       format_pts_text(3000).substr(11) +
                                       ", video encoder change at " +
                                       format_pts_text(5000).substr(11));
    EXPECT_FALSE(std::filesystem::exists(t.out_path));
    ASSERT_EQ(t.outputs.size(), 3u);
    const uint32_t types[] = {frame_type_h264, frame_type_h265, frame_type_h264};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(t.outputs[k].path, part_path_of(t.out_path, k + 1));
        EXPECT_EQ(t.outputs[k].video_type, types[k]);
        EXPECT_EQ(table_of(t.outputs[k].path, 0).sizes.size(), 1u);
    }
}

TEST_F(frames_test, malformed_gop_drops_its_rest_and_the_task_goes_on) {
    struct row {
        const char* name;
        size_t cut;
        bytes extra;
        std::string log;
    };
    const uint32_t len0 = static_cast<uint32_t>(units[0].data.size());
    const uint32_t len1 = static_cast<uint32_t>(units[1].data.size());
    const uint32_t pos1 = 20 + len0;
    const uint32_t whole = pos1 + 20 + len1;
    const row rows[] = {
        {"frame runs past the GOP",
         1,
         {},
         "parse gop wrong, frame_len[" + std::to_string(len1) + "] pos[" + std::to_string(pos1) +
             "] len[" + std::to_string(whole - 1) + "]\n"},
        {"header cut short",
         0,
         {1, 2, 3, 4, 5},
         "parse gop wrong, frame_len[0] pos[" + std::to_string(whole) + "] len[" +
             std::to_string(whole + 5) + "]\n"},
        // The cut header still holds its payload_len (offset 12): it is logged.
        {"header cut after payload_len",
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x34, 0x12, 0, 0},
         "parse gop wrong, frame_len[4660] pos[" + std::to_string(whole) + "] len[" +
             std::to_string(whole + 16) + "]\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        export_task& t = open_job();
        t.end_pts = 9000;
        log_capture logs;
        EXPECT_FALSE(handle({{1000, 1, units[0].data}, {1040, 1, units[1].data}}, r.cut, r.extra));
        EXPECT_TRUE(logs.has(r.log)) << logs.text;
        EXPECT_EQ(t.frame_count, r.cut ? 1u : 2u);
        // The frames before the damage went out: the GOP is cut, not skipped.
        EXPECT_TRUE(t.skipped_gops.empty());
        ASSERT_EQ(t.cut_gops.size(), 1u);
        EXPECT_EQ(t.cut_gops[0].reason, "frame data runs past the end of its GOP");
        EXPECT_EQ(t.cut_gops[0].kept_frames, t.frame_count);
        EXPECT_EQ(export_tasks.current, 0);
    }
    // Damage in the first frame leaves nothing of the GOP: skipped.
    reset_lists();
    export_task& t = open_job();
    log_capture logs;
    EXPECT_FALSE(handle({{1000, 1, units[0].data}}, 1));
    EXPECT_EQ(t.frame_count, 0u);
    EXPECT_TRUE(t.cut_gops.empty());
    ASSERT_EQ(t.skipped_gops.size(), 1u);
}

// With the span its index entry declares, a GOP's frames must lie inside
// it: the GOP is cut at the first one outside (skipped when that is its
// first frame), and a GOP whose span misses the range is skipped whole.
TEST_F(frames_test, frames_outside_their_gop_span_are_damage) {
    struct row {
        const char* name;
        gop_span span;
        std::vector<uint64_t> frame_pts;
        uint32_t written;
        size_t skipped;
        size_t cut;  // kept frames of the one cut GOP; 0 none
        const char* reason;
    };
    const row rows[] = {
        {"inside", {1000, 80}, {1000, 1040, 1080}, 3, 0, 0, ""},
        {"the last frame past the span",
         {1000, 79},
         {1000, 1040, 1080},
         2,
         0,
         2,
         "frame time outside the GOP's time span"},
        {"a frame before the span",
         {1000, 80},
         {1000, 960, 1040},
         1,
         0,
         1,
         "frame time outside the GOP's time span"},
        {"another GOP's frames",
         {1200, 80},
         {1000, 1040, 1080},
         0,
         1,
         0,
         "frame time outside the GOP's time span"},
        {"a span outside the range",
         {9500, 80},
         {9500, 9540, 9580},
         0,
         1,
         0,
         "GOP time span outside the range"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        export_task& t = open_job();
        t.start_pts = t.cur_pts = 1000;
        t.end_pts = 9000;
        std::vector<rec_frame> frames;
        for (size_t i = 0; i < r.frame_pts.size(); ++i)
            frames.push_back({r.frame_pts[i], 1, units[i].data});
        const bytes gop = encode_frames(frames);
        grow_sample_buffer(1 << 20);
        log_capture logs;
        EXPECT_FALSE(
            handle_frame_data(view, t, gop.data(), static_cast<uint32_t>(gop.size()), &r.span));
        EXPECT_EQ(t.frame_count, r.written);
        ASSERT_EQ(t.skipped_gops.size(), r.skipped);
        ASSERT_EQ(t.cut_gops.size(), r.cut ? 1u : 0u);
        if (r.skipped) {
            EXPECT_EQ(t.skipped_gops[0].reason, r.reason);
        }
        if (r.cut) {
            EXPECT_EQ(t.cut_gops[0].reason, r.reason);
            EXPECT_EQ(t.cut_gops[0].kept_frames, r.cut);
        }
    }
}

TEST_F(frames_test, audio_frames_do_not_move_the_position) {
    if (media_file("aac.adts").empty())
        GTEST_SKIP() << "media stream missing";
    const auto audio = load_adts("aac.adts");
    export_task& t = open_job();
    t.start_pts = t.cur_pts = 1000;
    t.end_pts = 9000;
    EXPECT_FALSE(handle({{1000, 4, audio[0]}, {1023, 4, audio[1]}, {1030, 9, {1, 2, 3}}}));
    EXPECT_EQ(t.cur_pts, 1000u);
    EXPECT_EQ(t.frame_count, 0u);
    EXPECT_EQ(t.mp4.audio_track, 0);
    EXPECT_EQ(t.mp4.video_track, -1);
}

TEST_F(step_test, pause_timers_and_completion) {
    NEED_MEDIA("h264_baseline.h264");
    const auto gops = make_gops(h264_units(), 1, 100000);
    load_catalog({file_of(gops)});
    export_task& t = add_job(100000, end_of(gops));
    log_capture logs;
    export_tasks.paused = true;
    for (int i = 0; i < 5; ++i)
        on_export_timer(view, step_timer_id);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(t.out_path));
    on_export_timer(view, progress_timer_id);  // the refresh still runs
    EXPECT_EQ(view.calls, (std::vector<std::string>{"progress 0 00%"}));
    on_export_timer(view, 2);
    EXPECT_EQ(view.calls.size(), 1u);

    export_tasks.paused = false;
    on_export_timer(view, step_timer_id);  // opens, chooses, reads the first GOP
    EXPECT_EQ(t.frame_count, 25u);
    on_export_timer(view, progress_timer_id);
    EXPECT_EQ(view.progress[0], progress_text(progress_percent(t)));
    EXPECT_GT(run_to_completion(), 0);
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "status complete: 1 of 1 job done"),
              1);
    on_export_timer(view, progress_timer_id);  // nothing runs any more
    EXPECT_EQ(view.calls.back(), "caption ok");
}

TEST_F(step_test, empty_list_completes_only_when_current_is_zero) {
    export_step(view);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_FALSE(export_tasks.completed);
    export_tasks.current = 0;
    export_step(view);
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"status complete: 0 of 0 jobs done", "caption ok"}));
    EXPECT_TRUE(export_tasks.completed);
}

// An output that cannot be opened ends its task without deleting what
// stands there; the next task still runs.
TEST_F(step_test, output_that_cannot_be_opened) {
    NEED_MEDIA("h264_baseline.h264");
    const auto gops = make_gops(h264_units(), 1, 100000);
    load_catalog({file_of(gops)});
    export_task& blocked = add_job(100000, end_of(gops), "taken");
    std::filesystem::create_directories(blocked.out_path / "keep");
    export_task& next = add_job(100000, end_of(gops), "next.mp4");
    export_tasks.current = 0;
    log_capture logs;
    ASSERT_GT(run_to_completion(), 0);
    EXPECT_EQ(view.description[0],
              "Error: open out file[" + blocked.out_path.string() + "] failed 21 (Is a directory)");
    EXPECT_EQ(view.progress[0], "00%");
    EXPECT_TRUE(std::filesystem::exists(blocked.out_path / "keep"));
    EXPECT_EQ(view.description[1], "");
    EXPECT_EQ(next.frame_count, 100u);
}

// The job was made for a free path that then became a (hard) link to a
// record file: the step refuses it before anything is opened.
TEST_F(step_test, output_that_became_a_record_file_is_not_opened) {
    NEED_MEDIA("h264_baseline.h264");
    const auto gops = make_gops(h264_units(), 1, 100000);
    load_catalog({file_of(gops)});
    const std::filesystem::path record = record_catalog[0]->file_path;
    const auto size = std::filesystem::file_size(record);
    export_task& t = add_job(100000, end_of(gops));
    std::filesystem::create_hard_link(record, t.out_path);
    ASSERT_GT(run_to_completion(), 0);
    EXPECT_EQ(view.description[0], "Error: out file is a record file");
    EXPECT_EQ(view.progress[0], "00%");
    EXPECT_FALSE(t.opened_output);
    EXPECT_EQ(std::filesystem::file_size(record), size);
    EXPECT_EQ(std::filesystem::file_size(t.out_path), size) << "the link still leads to it";
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4.part"));
}

#ifndef _WIN32
// A file size limit makes writes fail with EFBIG, as a full disk would;
// the old limit comes back when it goes out of scope.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t max_bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_;
        small.rlim_cur = max_bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// A failed sample write, or a failed finish after every sample went out,
// ends the task with the error and deletes its broken output.
#endif

TEST_F(step_test, write_failure_ends_the_task_and_deletes_the_output) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit (RLIMIT_FSIZE), which only POSIX has";
#else
    NEED_MEDIA("h264_baseline.h264");
    const auto gops = make_gops(h264_units(), 1, 100000);
    for (const bool at_finish : {false, true}) {
        SCOPED_TRACE(at_finish ? "finish fails" : "a sample write fails");
        reset_lists();
        view = recording_view{};
        load_catalog({file_of(gops)});
        export_task& t = add_job(100000, end_of(gops));
        log_capture logs;
        int steps = 0;
        if (at_finish) {
            // Every GOP is written; the next step finds the end and finishes.
            for (size_t i = 0; i < gops.size(); ++i)
                export_step(view);
            ASSERT_EQ(t.frame_count, 100u);
            ASSERT_EQ(t.write_error, 0);
            // Finishing writes moov into the room kept for it after ftyp:
            // the limit lies before it.
            ASSERT_EQ(std::fflush(t.out_file->stream), 0);
            file_size_limit limit(static_cast<rlim_t>(mp4::ftyp_size));
            ASSERT_TRUE(limit.ok());
            steps = run_to_completion();
        } else {
            file_size_limit limit(20000);
            ASSERT_TRUE(limit.ok());
            steps = run_to_completion();
        }
        ASSERT_GT(steps, 0);
        EXPECT_EQ(view.description[0],
                  "Error: write out file[" + t.out_path.string() + "] failed 27 (File too large)");
        EXPECT_EQ(view.progress[0], "00%");
        EXPECT_FALSE(std::filesystem::exists(t.out_path));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4.part")) << "no part left behind";
    }
#endif
}

}  // namespace
