// What the export window does, without a toolkit: its rows, whether it
// starts the timers, and the pause, cancel and close states over the
// process-wide task list.
#pragma once

#include <string>
#include <vector>

#include "export/export_view.h"

inline constexpr const char* pause_caption = "Pause";
inline constexpr const char* start_caption = "Start";
inline constexpr const char* close_caption = "Cancel";
inline constexpr const char* cancel_question = "task running, sure to Cannel?";
inline constexpr int export_dialog_result = 1028;
inline constexpr int progress_timer_ms = 200;
inline constexpr int step_timer_ms = 10;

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
    // false when the export command made no task: no rows, no timers.
    bool starts_timers() const;
    std::vector<task_row> initial_rows() const;

    // Flips paused; returns the Pause button's new caption.
    std::string press_pause();

    // Pauses the export, then says whether to close or to ask first.
    cancel_action press_cancel();
    // The answer to the question; true when the window is to close. On No
    // the export runs on and the Pause button reads pause_caption.
    bool answer_cancel(bool yes);

    // The window is ending (its timers already stopped): every task's output
    // still open is finalised at once, so that it plays the moment the
    // window is gone; the tasks stay in the list until it is cleared. A run
    // that had not completed is marked through view: the running job
    // "cancelled at <time>", every job after it "not started", and the
    // status line says how many jobs were done (run_status_text).
    void end_dialog(export_view& view);
};
