// The export window's logic without a window: how much of the export one
// tick of the step timer does (its budget, a cap on its steps, input that
// ends it early, a pause), the writing thread it lends the tasks and takes
// back, and the status line with the running job's pace.
#include "ui/export_window_logic.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/export/export_fixture.h"
#include "tests/support/box_walker.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t base = 1700000000000;

class window_logic_test : public export_test {
  protected:
    // Two files of `gops` GOPs (25 frames each, with audio), one job each.
    void two_jobs(int gops = 4) {
        const auto units = load_units("h264_baseline.h264", es_codec::h264);  // 4 GOPs
        const auto audio_once = load_adts("aac.adts");
        ASSERT_FALSE(units.empty());
        std::vector<access_unit> video;
        std::vector<bytes> audio;
        while (video.size() < static_cast<size_t>(gops) * 25) {
            video.insert(video.end(), units.begin(), units.end());
            audio.insert(audio.end(), audio_once.begin(), audio_once.end());
        }
        video.resize(static_cast<size_t>(gops) * 25);
        first = make_gops(video, 1, base, audio);
        second = make_gops(video, 1, base + 100000, audio);
        rec_file_spec a, b;
        a.gops = first;
        b.gops = second;
        load_catalog({a, b});
        add_job(base, base + 100000 - 1, "a.mp4");
        add_job(base + 100000, base + 200000, "b.mp4");
        export_tasks.current = 0;
    }
    std::vector<rec_gop> first, second;
};

#define NEED_STREAMS()                                                                  \
    do {                                                                                \
        if (media_file("h264_baseline.h264").empty() || media_file("aac.adts").empty()) \
            GTEST_SKIP() << "media streams missing";                                    \
    } while (0)

uint32_t frames_of_first_job() {
    return export_tasks.tasks[0]->frame_count;
}

// One tick of the step timer under each pace: the GOPs it reads (25 frames
// each) and whether the list is done with it.
TEST_F(window_logic_test, a_tick_works_as_far_as_its_pace_allows) {
    NEED_STREAMS();
    struct row {
        const char* what;
        step_pace pace;
        bool input_waiting;
        uint32_t frames;  // of the first job after the tick
        bool completed;
    };
    const row rows[] = {
        {"a budget for everything: the whole list in one tick", {1h, 0}, false, 100, true},
        {"at most three steps", {1h, 3}, false, 75, false},
        {"no budget: one step", {0ms, 0}, false, 25, false},
        {"input waiting: the tick ends after one step", {1h, 0}, true, 25, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_lists();
        view = recording_view{};
        two_jobs();
        log_capture logs;
        {
            export_window_logic logic(r.pace);
            logic.on_timer(view, step_timer_id, [&] { return r.input_waiting; });
            EXPECT_EQ(frames_of_first_job(), r.frames);
            EXPECT_EQ(export_tasks.completed, r.completed);
            logic.end_dialog(view);
        }
        if (r.completed) {
            EXPECT_EQ(view.status.rfind("complete: ", 0), 0u) << view.status;
            EXPECT_TRUE(std::filesystem::exists(dir / "a.mp4"));
            EXPECT_TRUE(std::filesystem::exists(dir / "b.mp4"));
        }
    }
}

// Pause holds the export from the next tick on; the progress refresh goes
// on; Start lets the ticks work again.
TEST_F(window_logic_test, pause_holds_from_the_next_tick) {
    NEED_STREAMS();
    two_jobs();
    log_capture logs;
    export_window_logic logic(step_pace{1h, 1});
    logic.on_timer(view, step_timer_id);
    EXPECT_EQ(logic.next_step_ms(), step_timer_ms) << "a pace that caps the steps ticks slowly";
    EXPECT_EQ(logic.press_pause(), start_caption);
    EXPECT_EQ(export_window_logic(step_pace{12ms, 0}).next_step_ms(), step_timer_ms) << "paused";
    for (int i = 0; i < 5; ++i)
        logic.on_timer(view, step_timer_id);
    EXPECT_EQ(frames_of_first_job(), 25u);
    view.calls.clear();
    logic.on_timer(view, progress_timer_id);
    ASSERT_FALSE(view.calls.empty());
    EXPECT_EQ(view.calls.front(),
              "progress 0 " + progress_text(progress_percent(*export_tasks.tasks[0])));
    EXPECT_EQ(logic.press_pause(), pause_caption);
    EXPECT_EQ(export_window_logic(step_pace{12ms, 0}).next_step_ms(), 0) << "work to do";
    logic.on_timer(view, step_timer_id);
    EXPECT_EQ(frames_of_first_job(), 50u);
    logic.end_dialog(view);
}

// Cancel answered Yes stops the run and leaves the window to show it: the
// running job's output is finalised at once, the rows and the status line
// say how it ended, "ok" closes without a question, and no tick or Pause
// works any more. No lets the run go on.
TEST_F(window_logic_test, cancel_yes_stops_the_run_and_shows_how_it_ended) {
    NEED_STREAMS();
    two_jobs();
    log_capture logs;
    export_window_logic logic(step_pace{1h, 2});
    logic.on_timer(view, step_timer_id);
    ASSERT_EQ(logic.press_cancel(), cancel_action::ask);
    EXPECT_FALSE(logic.answer_cancel(false));
    EXPECT_FALSE(export_tasks.paused) << "No: the run goes on";
    ASSERT_EQ(logic.press_cancel(), cancel_action::ask);
    ASSERT_TRUE(logic.answer_cancel(true));
    logic.stop(view);
    EXPECT_EQ(view.caption, ok_caption);
    EXPECT_EQ(view.description[0].rfind("cancelled at ", 0), 0u) << view.description[0];
    EXPECT_EQ(view.description[1], "not started");
    EXPECT_EQ(view.status, "stopped: 0 of 2 jobs done, 1 cancelled, 1 not started");
    EXPECT_EQ(export_tasks.tasks[0]->out_file, nullptr) << "finalised while the window stays";
    bytes file;
    ASSERT_TRUE(boxes::load(dir / "a.mp4", file));
    EXPECT_TRUE(boxes::top_level_is(file, {"ftyp", "moov", "free", "mdat"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.mp4"));

    view.calls.clear();
    const uint32_t frames = frames_of_first_job();
    logic.on_timer(view, step_timer_id);
    logic.on_timer(view, progress_timer_id);
    EXPECT_EQ(frames_of_first_job(), frames);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(logic.next_step_ms(), step_timer_ms);
    EXPECT_EQ(logic.press_pause(), start_caption);
    EXPECT_TRUE(export_tasks.paused);
    EXPECT_EQ(logic.press_cancel(), cancel_action::close) << "ok asks nothing";
    logic.end_dialog(view);
    EXPECT_TRUE(view.calls.empty()) << "the rows keep how the run ended";
}

// The window lends its jobs one writing thread from the first tick; the
// MP4s are the same as those written in the window's own thread, and once
// the window ends no job points at the thread.
TEST_F(window_logic_test, the_writing_thread_is_lent_and_taken_back) {
    NEED_STREAMS();
    std::vector<bytes> in_line;
    for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "lent" : "in line");
        reset_lists();
        two_jobs(6);
        log_capture logs;
        if (lent) {
            export_window_logic logic(step_pace{1h, 2});
            logic.on_timer(view, step_timer_id);
            EXPECT_NE(export_tasks.tasks[0]->writing_thread, nullptr);
            EXPECT_EQ(export_tasks.tasks[0]->writing_thread, export_tasks.tasks[1]->writing_thread);
            while (!export_tasks.completed)
                logic.on_timer(view, step_timer_id);
            logic.end_dialog(view);
        } else {
            ASSERT_GT(run_to_completion(), 0);
        }
        for (const auto& task : export_tasks.tasks)
            EXPECT_EQ(task->writing_thread, nullptr);
        for (const char* name : {"a.mp4", "b.mp4"}) {
            bytes file;
            ASSERT_TRUE(boxes::load(dir / name, file));
            if (lent)
                EXPECT_TRUE(boxes::same_movie(file, in_line[name[0] == 'a' ? 0 : 1])) << name;
            else
                in_line.push_back(file);
        }
    }
}

// A window that goes without ending its dialog leaves an open output to
// be written in the caller's thread; clearing the list finishes it.
TEST_F(window_logic_test, an_output_left_open_is_written_without_the_thread) {
    NEED_STREAMS();
    two_jobs();
    log_capture logs;
    {
        export_window_logic logic(step_pace{1h, 2});
        logic.on_timer(view, step_timer_id);
        ASSERT_NE(export_tasks.tasks[0]->out_file, nullptr);
    }
    export_task& task = *export_tasks.tasks[0];
    EXPECT_EQ(task.writing_thread, nullptr);
    EXPECT_EQ(task.out_file->behind, nullptr);
    while (!export_tasks.completed)
        export_step(view);
    bytes file;
    ASSERT_TRUE(boxes::load(dir / "a.mp4", file));
    EXPECT_TRUE(boxes::top_level_is(file, {"ftyp", "moov", "free", "mdat"}));
}

// The status line of a running job carries its pace after the first
// refresh; the texts of the pace.
TEST_F(window_logic_test, the_status_line_shows_the_pace) {
    NEED_STREAMS();
    two_jobs();
    log_capture logs;
    export_window_logic logic(step_pace{1h, 2});
    logic.on_timer(view, step_timer_id);
    logic.on_timer(view, progress_timer_id);
    const std::string path = platform::path_text(dir / "a.mp4");
    EXPECT_EQ(view.status.rfind("export: " + path + " | ", 0), 0u) << view.status;
    EXPECT_NE(view.status.find(" MB/s, "), std::string::npos) << view.status;
    EXPECT_NE(view.status.find("; job 1 of 2, "), std::string::npos) << view.status;
    logic.end_dialog(view);

    struct row {
        pace_figures pace;
        const char* text;
    } rows[] = {
        {{}, "export: /o/a.mp4"},
        {{true, 52.1e6, 7, 7, 1, 1}, "export: /o/a.mp4 | 52.1 MB/s, 0:07 left"},
        {{true, 800e3, 61.2, 3723, 2, 12},
         "export: /o/a.mp4 | 0.8 MB/s, 1:02 left; job 2 of 12, 1:02:03 left in all"},
        {{true, 1e9, 0, 0.01, 3, 3}, "export: /o/a.mp4 | 1000.0 MB/s, 0:00 left"},
    };
    for (const row& r : rows)
        EXPECT_EQ(running_status("/o/a.mp4", r.pace), r.text);
}

void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

TEST(window_pace, gops_per_tick_from_the_environment) {
    struct row {
        const char* value;
        int max_steps;
    } rows[] = {{nullptr, 0}, {"1", 1}, {"25", 25}, {"0", 0}, {"-3", 0}, {"many", 0}};
    for (const row& r : rows) {
        set_env("REC2MP4_GOPS_PER_TICK", r.value);
        const step_pace pace = pace_from_environment(32ms);
        EXPECT_EQ(pace.max_steps, r.max_steps) << (r.value ? r.value : "unset");
        EXPECT_EQ(pace.budget, 32ms);
    }
    set_env("REC2MP4_GOPS_PER_TICK", nullptr);
}

}  // namespace
