// Export tasks and the task list: progress, the finishing rules, closing
// and deleting outputs, and clearing the list.
#include "export/task_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "export_fixture.h"
#include "tests/support/box_walker.h"

namespace {

using task_test = export_test;

TEST(progress_percent, percent_of_the_range_and_single_instant_ranges) {
    struct row {
        uint64_t start, cur, end;
        int32_t percent;
        uint64_t end_after;
    };
    const row rows[] = {
        {1000, 1000, 2000, 0, 2000},
        {1000, 1500, 2000, 50, 2000},
        {1000, 1999, 2000, 99, 2000},  // truncated, not rounded
        {1000, 2000, 2000, 100, 2000},
        {1000, 2500, 2000, 150, 2000},  // last GOP past the range end
        {5000, 5000, 5000, 0, 5100},    // single instant: 100 ms span
        {5000, 5050, 5000, 50, 5100},
        {5000, 4000, 6000, INT32_MAX, 6000},  // frame before the start: wrapped, clamped
    };
    for (const row& r : rows) {
        export_task t;
        t.start_pts = r.start;
        t.cur_pts = r.cur;
        t.end_pts = r.end;
        EXPECT_EQ(progress_percent(t), r.percent) << r.start << " " << r.cur << " " << r.end;
        EXPECT_EQ(t.end_pts, r.end_after);
    }
}

TEST(progress_text, at_least_two_digits_and_a_percent_sign) {
    EXPECT_EQ(progress_text(0), "00%");
    EXPECT_EQ(progress_text(7), "07%");
    EXPECT_EQ(progress_text(100), "100%");
    EXPECT_EQ(progress_text(153), "153%");
}

TEST(export_task, starts_without_output_tracks_or_storage) {
    export_task t;
    EXPECT_TRUE(t.sid.empty());
    EXPECT_EQ(t.mp4.writer, nullptr);
    EXPECT_EQ(t.mp4.video_track, -1);
    EXPECT_EQ(t.mp4.audio_track, -1);
    EXPECT_EQ(t.out_file, nullptr);
    EXPECT_EQ(t.cur_storage, nullptr);
    EXPECT_FALSE(t.opened_output);
}

// A task whose output is open as the step opens it: a part beside
// out_path, with a writer over it.
export_task& open_part(export_task& t) {
    int err = 0;
    t.out_file = create_output_file(t.out_path, t.part_path, err);
    EXPECT_NE(t.out_file, nullptr) << err;
    t.opened_output = true;
    t.mp4.writer = mp4::create(output_file_io(), t.out_file.get());
    EXPECT_NE(t.mp4.writer, nullptr);
    return t;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A finished MP4, moov in the room kept for it (or in front of the moved
// media data).
bool holds_mp4(const std::filesystem::path& path) {
    bytes out;
    return boxes::load(path, out) && (boxes::top_level_is(out, {"ftyp", "moov", "free", "mdat"}) ||
                                      boxes::top_level_is(out, {"ftyp", "moov", "mdat"}));
}

// One finished task per row: the cells it shows, and whether its MP4 took
// the place of the file that stood at out_path (which it may replace). No
// part is ever left.
TEST_F(task_test, finish_task_rules) {
    struct row {
        const char* name;
        uint32_t frames;
        bool moved;  // cur_pts > start_pts
        bool opened;
        int skipped;
        const char* text;
        const char* progress;
        const char* description;
        bool delivered;  // out_path holds the MP4; else the old file, untouched
    };
    const row rows[] = {
        {"video written", 3, true, true, 0, "", "100%", "", true},
        {"video with a text", 3, true, true, 0, "video encoder change", "100%",
         "video encoder change", true},
        {"no video", 0, true, true, 0, "", "00%", "no media data", false},
        {"no video with a text", 0, false, true, 0, "open record file failed", "00%",
         "open record file failed", false},
        {"video but cur_pts never moved", 2, false, true, 0, "", "00%", "", true},
        {"damaged GOPs skipped", 3, true, true, 2, "", "100%", "2 damaged GOPs skipped", true},
        {"damaged GOP and a text", 3, true, true, 1, "video encoder change", "100%",
         "video encoder change; 1 damaged GOP skipped", true},
        {"no video, damaged GOP", 0, true, true, 1, "", "00%",
         "no media data; 1 damaged GOP skipped", false},
        // An output this task did not open is never deleted.
        {"no video, output not opened", 0, false, false, 0,
         "Error: open out file[x] failed 21 (Is a directory)", "00%",
         "Error: open out file[x] failed 21 (Is a directory)", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        recording_view v;
        export_task& t = add_job(1000, 5000);
        std::ofstream(t.out_path) << "old";
        t.overwrite = true;
        if (r.opened)
            open_part(t);
        t.frame_count = r.frames;
        t.presented.pictures = r.frames;
        t.cur_pts = r.moved ? 2000 : 1000;
        for (int i = 0; i < r.skipped; ++i)
            t.skipped_gops.push_back(
                {"rec.bin", static_cast<uint32_t>(512 + i), "record file shrank"});
        finish_task(v, r.text);
        EXPECT_EQ(v.calls,
                  (std::vector<std::string>{std::string("progress 0 ") + r.progress,
                                            std::string("description 0 ") + r.description}));
        if (r.delivered) {
            EXPECT_TRUE(holds_mp4(t.out_path));
        } else {
            EXPECT_EQ(read_all(t.out_path), "old");
        }
        EXPECT_EQ(t.delivered, r.delivered);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4.part"));
        EXPECT_EQ(export_tasks.current, 0);  // the caller advances it
    }
}

TEST_F(task_test, finish_task_without_a_running_task_touches_nothing) {
    for (int32_t current : {-1, 1}) {
        export_task& t = open_part(add_job(1000, 5000, "out" + std::to_string(current) + ".mp4"));
        t.frame_count = 3;
        t.presented.pictures = 3;
        export_tasks.current = current;
        finish_task(view, "");
        EXPECT_TRUE(view.calls.empty());
        EXPECT_TRUE(std::filesystem::exists(t.part_path));
        EXPECT_FALSE(std::filesystem::exists(t.out_path));
        reset_lists();
    }
}

// Parts that killed jobs left beside the output (a hundred of them, and a
// link) are left alone: each job's part has a new name of its own. A name
// whose part name would be too long for the file system (255 bytes) gets a
// short one in the same folder.
TEST_F(task_test, parts_left_behind_and_long_names_never_stand_in_the_way) {
    struct row {
        const char* what;
        std::string name;
        const char* part_prefix;  // how the part's name begins
    };
    std::vector<row> rows = {{"parts left behind", "a.mp4", "a.mp4."}};
#ifndef _WIN32  // a Windows path this long would pass its length limit
    rows.push_back({"a 255-byte name", std::string(251, 'n') + ".mp4", "."});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::filesystem::path out = dir / r.name;
        const bool short_name = r.name.size() < 200;  // room for "NAME.N.part"
        std::vector<std::filesystem::path> stale;
        for (int n = 1; n <= 100 && short_name; ++n)
            stale.push_back(dir / (r.name + (n == 1 ? "" : "." + std::to_string(n)) + ".part"));
        for (const auto& p : stale)
            std::ofstream(p) << "left by a killed job";
#ifndef _WIN32
        if (short_name)
            std::filesystem::create_symlink(dir / "elsewhere", dir / (r.name + ".101.part"));
#endif
        export_task t;
        t.out_path = out;
        open_part(t);
        ASSERT_FALSE(t.part_path.empty());
        EXPECT_EQ(t.part_path.parent_path(), dir);
        const std::string part = t.part_path.filename().string();
        EXPECT_EQ(part.rfind(r.part_prefix, 0), 0u) << part;
        EXPECT_EQ(part.substr(part.size() - 5), ".part");
        EXPECT_LE(part.size(), 255u);
        t.frame_count = 1;
        t.presented.pictures = 1;
        close_task(t, false);
        EXPECT_TRUE(holds_mp4(out));
        EXPECT_FALSE(std::filesystem::exists(t.part_path));
        for (const auto& p : stale)
            EXPECT_EQ(read_all(p), "left by a killed job") << p;
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << "the link was not followed";
    }
}

TEST_F(task_test, close_task_removes_only_on_request_and_only_own_outputs) {
    export_task t;
    t.out_path = dir / "a.mp4";
    std::ofstream(t.out_path) << "x";
    close_task(t, true);  // not opened by this task
    EXPECT_EQ(read_all(t.out_path), "x");
    // Removing an open output removes its part; the old file stays.
    open_part(t);
    t.frame_count = 1;
    t.presented.pictures = 1;
    close_task(t, true);
    EXPECT_EQ(read_all(t.out_path), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4.part"));
    // Kept, it replaces the old file it may replace; removed after that, it is gone.
    t.overwrite = true;
    open_part(t);
    close_task(t, false);
    EXPECT_TRUE(holds_mp4(t.out_path));
    close_task(t, true);
    EXPECT_FALSE(std::filesystem::exists(t.out_path));
}

TEST_F(task_test, close_task_never_deletes_what_is_not_a_file) {
    export_task t;
    t.out_path = dir / "sub";
    std::filesystem::create_directories(t.out_path / "keep");
    t.opened_output = true;
    t.delivered = true;
    close_task(t, true);
    EXPECT_TRUE(std::filesystem::exists(t.out_path / "keep"));
}

// Clearing the list finalises an open output: a complete MP4 of what was
// written so far when it holds video, nothing at all when it does not.
TEST_F(task_test, clearing_the_list_finalises_open_outputs) {
    export_task& a = open_part(add_job(0, 0, "a.mp4"));
    a.frame_count = 1;
    a.presented.pictures = 1;
    open_part(add_job(0, 0, "no_video.mp4"));
    add_job(0, 0, "never_opened.mp4");
    EXPECT_EQ(task_count(), 3);
    clear_tasks();
    EXPECT_EQ(task_count(), 0);
    EXPECT_TRUE(holds_mp4(dir / "a.mp4"));
    for (const char* gone : {"a.mp4.part", "no_video.mp4", "no_video.mp4.part", "never_opened.mp4"})
        EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;
}

// The status line at the end of a run says how many jobs were done and
// what the others came to; a run whose one job had no media data, or
// that was stopped, never reads as a plain success.
TEST_F(task_test, the_status_line_counts_what_the_jobs_came_to) {
    using o = job_outcome;
    struct row {
        bool completed;
        std::vector<job_outcome> outcomes;
        const char* status;
    };
    const row rows[] = {
        {true, {o::done}, "complete: 1 of 1 job done"},
        {true, {o::done, o::done, o::done}, "complete: 3 of 3 jobs done"},
        {true, {o::no_media_data}, "complete: 0 of 1 job done, 1 no media data"},
        {true,
         {o::failed, o::done, o::damaged, o::partial, o::no_media_data, o::failed},
         "complete: 1 of 6 jobs done, 1 with damage left out, 1 shorter than asked, "
         "1 no media data, 2 failed"},
        {false,
         {o::done, o::cancelled, o::not_started, o::not_started},
         "stopped: 1 of 4 jobs done, 1 cancelled, 2 not started"},
        {false, {o::interrupted}, "stopped: 0 of 1 job done, 1 interrupted"},
        {true, {}, "complete: 0 of 0 jobs done"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        reset_lists();
        for (const job_outcome outcome : r.outcomes)
            add_job(0, 1000).result.outcome = outcome;
        export_tasks.completed = r.completed;
        EXPECT_EQ(run_status_text(), r.status);
    }
}

// A job that is not to replace a file finds its name taken when its MP4 is
// done (a file, a link that leads nowhere): it fails, what has the name
// stays, and its part goes.
TEST_F(task_test, delivery_never_replaces_unasked) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a dangling link" : "a file");
#ifdef _WIN32
        if (link)
            continue;  // symbolic links are for the privileged there
#endif
        reset_lists();
        recording_view v;
        export_task& t = open_part(add_job(1000, 5000));
        t.frame_count = 1;
        t.presented.pictures = 1;
        t.cur_pts = 2000;
        if (link) {
            std::filesystem::create_symlink(dir / "nowhere", t.out_path);
        } else {
            std::ofstream(t.out_path) << "came meanwhile";
        }
        finish_task(v, "");
        EXPECT_EQ(v.calls, (std::vector<std::string>{
                               "progress 0 00%",
                               "description 0 Error: out file exists: " + t.out_path.string()}));
        EXPECT_EQ(t.result.outcome, job_outcome::failed);
        if (link) {
            EXPECT_TRUE(std::filesystem::is_symlink(t.out_path));
        } else {
            EXPECT_EQ(read_all(t.out_path), "came meanwhile");
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
        std::filesystem::remove(t.out_path);
        // With nothing there it is delivered as ever.
        export_task& u = open_part(add_job(1000, 5000, "free.mp4"));
        u.frame_count = 1;
        u.presented.pictures = 1;
        u.cur_pts = 2000;
        export_tasks.current = 1;
        finish_task(v, "");
        EXPECT_TRUE(holds_mp4(dir / "free.mp4"));
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_NE(e.path().extension(), ".part") << e.path();
        std::filesystem::remove(dir / "free.mp4");
    }
}

// The MP4 is not put where a record file now stands: the path turned into
// a (hard) link to one while the job ran.
TEST_F(task_test, delivery_refuses_a_path_that_became_a_record_file) {
    rec_file_spec spec;
    spec.gops.push_back(rec_gop{});
    spec.gops.back().pts = 100000;
    spec.gops.back().duration = 999;
    load_catalog({spec});
    const std::string record = read_all(record_catalog[0]->file_path);
    export_task& t = open_part(add_job(100000, 101000));
    t.frame_count = 1;
    t.presented.pictures = 1;
    t.cur_pts = 100500;
    std::filesystem::create_hard_link(record_catalog[0]->file_path, t.out_path);
    finish_task(view, "");
    EXPECT_EQ(view.description[0], "Error: out file is a record file");
    EXPECT_EQ(view.progress[0], "00%");
    EXPECT_EQ(read_all(record_catalog[0]->file_path), record);
    EXPECT_EQ(read_all(t.out_path), record) << "the link still leads to it";
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4.part"));
}

}  // namespace
