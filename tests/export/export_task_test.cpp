// Export tasks and the task list: progress, the finishing rules, closing
// and deleting outputs, and clearing the list.
#include "export/export_task.h"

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
    EXPECT_EQ(t.codec->writer, nullptr);
    EXPECT_EQ(t.codec->video_track, -1);
    EXPECT_EQ(t.codec->audio_track, -1);
    EXPECT_EQ(t.out_file, nullptr);
    EXPECT_EQ(t.cur_storage, nullptr);
    EXPECT_FALSE(t.opened_output);
}

// One finished task per row: the cells it shows and whether its output,
// a file standing at out_path, survives.
TEST_F(task_test, finish_task_rules) {
    struct row {
        const char* name;
        uint32_t frames;
        bool moved;  // cur_pts > start_pts
        bool opened;
        const char* text;
        const char* progress;
        const char* description;
        bool kept;
    };
    const row rows[] = {
        {"video written", 3, true, true, "", "100%", "", true},
        {"video with a text", 3, true, true, "video encoder change", "100%", "video encoder change",
         true},
        {"no video", 0, true, true, "", "00%", "no media data", false},
        {"no video with a text", 0, false, true, "open record file failed", "00%",
         "open record file failed", false},
        {"video but cur_pts never moved", 2, false, true, "", "00%", "", true},
        // An output this task did not open is never deleted.
        {"no video, output not opened", 0, false, false, "Error: open out file[x] failed 21", "00%",
         "Error: open out file[x] failed 21", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        recording_view v;
        export_task& t = add_job(1000, 5000);
        t.frame_count = r.frames;
        t.cur_pts = r.moved ? 2000 : 1000;
        t.opened_output = r.opened;
        std::ofstream(t.out_path) << "data";
        finish_task(v, r.text);
        EXPECT_EQ(v.calls,
                  (std::vector<std::string>{std::string("progress 0 ") + r.progress,
                                            std::string("description 0 ") + r.description}));
        EXPECT_EQ(std::filesystem::exists(t.out_path), r.kept);
        EXPECT_EQ(export_tasks.current, 0);  // the caller advances it
    }
}

TEST_F(task_test, finish_task_without_a_running_task_touches_nothing) {
    for (int32_t current : {-1, 1}) {
        export_task& t = add_job(1000, 5000);
        t.opened_output = true;
        std::ofstream(t.out_path) << "data";
        export_tasks.current = current;
        finish_task(view, "");
        EXPECT_TRUE(view.calls.empty());
        EXPECT_TRUE(std::filesystem::exists(t.out_path));
        reset_lists();
    }
}

TEST_F(task_test, close_task_removes_only_on_request_and_only_own_outputs) {
    export_task t;
    t.out_path = dir / "a.mp4";
    std::ofstream(t.out_path) << "x";
    close_task(t, true);  // not opened by this task
    EXPECT_TRUE(std::filesystem::exists(t.out_path));
    t.opened_output = true;
    close_task(t, false);
    EXPECT_TRUE(std::filesystem::exists(t.out_path));
    close_task(t, true);
    EXPECT_FALSE(std::filesystem::exists(t.out_path));
}

TEST_F(task_test, close_task_never_deletes_what_is_not_a_file) {
    export_task t;
    t.out_path = dir / "sub";
    std::filesystem::create_directories(t.out_path / "keep");
    t.opened_output = true;
    close_task(t, true);
    EXPECT_TRUE(std::filesystem::exists(t.out_path / "keep"));
}

// Clearing the list finalises an open output and keeps it, even with no
// video: a complete MP4 of what was written so far.
TEST_F(task_test, clearing_the_list_finalises_and_keeps_open_outputs) {
    export_task& a = open_job("a.mp4");
    const std::filesystem::path path = a.out_path;
    auto b = std::make_unique<export_task>();
    b->out_path = dir / "never_opened.mp4";
    add_task(std::move(b));
    EXPECT_EQ(task_count(), 2);
    clear_tasks();
    EXPECT_EQ(task_count(), 0);
    bytes out;
    ASSERT_TRUE(boxes::load(path, out));
#ifdef _WIN32
    // No Windows file system opens room at a file's head: the media data moved.
    EXPECT_TRUE(boxes::top_level_is(out, {"ftyp", "moov", "mdat"}));
#else
    // moov sits in the room opened for it; the rest of that room stays free.
    EXPECT_TRUE(boxes::top_level_is(out, {"ftyp", "moov", "free", "mdat"}));
#endif
    EXPECT_FALSE(std::filesystem::exists(dir / "never_opened.mp4"));
}

}  // namespace
