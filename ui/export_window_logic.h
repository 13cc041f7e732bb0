// What the export window does, without a toolkit: its rows, whether it
// starts the timers, how much of the export a tick does, the status line's
// pace, and the pause, cancel and close states over the process-wide task
// list.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/export_pace.h"
#include "export/export_view.h"

class writes_behind;

inline constexpr const char* pause_caption = "Pause";
inline constexpr const char* start_caption = "Start";
inline constexpr const char* close_caption = "Cancel";
inline constexpr const char* ok_caption = "ok";
inline constexpr const char* cancel_question = "task running, sure to Cannel?";
inline constexpr int export_dialog_result = 1028;
inline constexpr int progress_timer_ms = 200;
inline constexpr int step_timer_ms = 10;

// How much of the export one tick of the step timer does: steps until the
// budget is spent (at least one), at most max_steps (0: no limit). A
// budget longer than the timer's period finds the timer due again when it
// ends, so the export runs on whenever the window has nothing else to do,
// and a repaint or a click waits for at most the budget and one GOP.
struct step_pace {
    std::chrono::milliseconds budget{12};
    int max_steps = 0;
};
// The pace of a shell with this budget a tick; REC2MP4_GOPS_PER_TICK=N in
// the environment takes at most N steps a tick instead, as the window once
// did with one, so that a test can watch an export run.
step_pace pace_from_environment(std::chrono::milliseconds budget);

// One row of the job list 1026.
struct task_row {
    std::string file_name;  // the task's out_path
    std::string progress;   // "0%" at first
    std::string description;
};

// What pressing Cancel (or the close box) asks of the window.
enum class cancel_action {
    close,  // end the dialog now
    ask,    // put the question; the export is paused meanwhile
};

class export_window_logic {
  public:
    explicit export_window_logic(step_pace pace = pace_from_environment(step_pace{}.budget));
    // Takes back the writing thread it lent the tasks.
    ~export_window_logic();
    export_window_logic(const export_window_logic&) = delete;
    export_window_logic& operator=(const export_window_logic&) = delete;

    // false when the export command made no task: no rows, no timers.
    bool starts_timers() const;
    std::vector<task_row> initial_rows() const;

    // Both timers: timer 1 refreshes the running task's progress cell and
    // the status line with its pace; timer 3 runs the steps of one tick, as
    // the pace allows, until input_waiting (when given) says the window has
    // input or painting to do. The first tick lends the tasks a writing
    // thread, so that the file system's work overlaps the export.
    void on_timer(export_view& view, int timer_id,
                  const std::function<bool()>& input_waiting = nullptr);

    // When the step timer of a shell whose timers wait a whole period after
    // a long tick (Qt's) is to tick next: at once (0 ms) while the list has
    // work, neither paused nor done, and the pace caps no steps; else after
    // step_timer_ms.
    int next_step_ms() const;

    // Flips paused; returns the Pause button's new caption. Once the run is
    // stopped (the shells disable the button then) it changes nothing.
    std::string press_pause();

    // Pauses the export, then says whether to close (the run completed or
    // stopped) or to ask first.
    cancel_action press_cancel();
    // The answer to the question; true when the run is to stop. On No the
    // export runs on and the Pause button reads pause_caption.
    bool answer_cancel(bool yes);

    // Cancel answered Yes: the run stops and the window stays to show how
    // it ended. Every output still open is finalised at once, so that it
    // plays from now on; the running job reads "cancelled at <time>", every
    // job after it "not started", the status line says how many jobs were
    // done (run_status_text) and button 1028 reads "ok", which closes the
    // window. No tick works any more.
    void stop(export_view& view);

    // The window is ending (its timers already stopped): a run not yet
    // completed or stopped is stopped as above, through view, and the tasks
    // stay in the list until it is cleared.
    void end_dialog(export_view& view);

  private:
    void lend_writing_thread();
    void take_back_writing_thread();
    void show_pace(export_view& view);

    step_pace pace_;
    bool stopped_ = false;
    std::unique_ptr<writes_behind> writing_thread_;
    export_pace meter_;
};

// The status line while a job runs: "export: PATH", and " | " with the
// pace_text once it is known.
std::string running_status(const std::string& out_path, const pace_figures& pace);
