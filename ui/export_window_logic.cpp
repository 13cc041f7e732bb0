// The export window's states over export_tasks, the steps of a tick and
// the writing thread the window lends its tasks.
#include "ui/export_window_logic.h"

#include <cstdlib>
#include <new>

#include "common/platform.h"
#include "export/export_step.h"
#include "export/task_list.h"
#include "export/writes_behind.h"

// REC2MP4_GOPS_PER_TICK sets the step cap only when it reads as a positive number. atoi gives 0
// for text without leading digits, so such a value leaves the default, as does an unset variable.
// A cap also changes the timer interval, see next_step_ms.
step_pace pace_from_environment(std::chrono::milliseconds budget) {
    step_pace pace;
    pace.budget = budget;
    if (const char* text = std::getenv("REC2MP4_GOPS_PER_TICK")) {
        const int n = std::atoi(text);
        if (n > 0)
            pace.max_steps = n;
    }
    return pace;
}

// The separator appears only when there are figures to show, so the line never ends in a bare " |
// ".
std::string running_status(const std::string& out_path, const pace_figures& pace) {
    const std::string text = pace_text(pace);
    return "export: " + out_path + (text.empty() ? "" : " | " + text);
}

export_window_logic::export_window_logic(step_pace pace) : pace_(pace) {}

export_window_logic::~export_window_logic() {
    take_back_writing_thread();
}

// Runs at every step tick and does its work once. After a failed allocation the pointer stays
// null, so the next tick tries again.
void export_window_logic::lend_writing_thread() {
    if (writing_thread_)
        return;
    writing_thread_.reset(new (std::nothrow) writes_behind);
    if (!writing_thread_)
        return;  // the outputs are written in this thread then
    // A task that already has a thread keeps it, and one whose output is already open goes on as
    // it began.
    for (auto& task : export_tasks.tasks) {
        if (!task->writing_thread && !task->out_file)
            task->writing_thread = writing_thread_.get();
    }
}

// The tasks keep no pointer to the thread once it is gone; an output
// still open is written in the caller's thread from then on.
void export_window_logic::take_back_writing_thread() {
    // Makes a second call harmless: the destructor comes here again after stop.
    if (!writing_thread_)
        return;
    for (auto& task : export_tasks.tasks) {
        if (task->writing_thread != writing_thread_.get())
            continue;
        task->writing_thread = nullptr;
        // The order matters: drain while the file is still attached, then detach it, then clear
        // its pointer, so that direct writes follow those already handed over.
        if (task->out_file && task->out_file->behind == writing_thread_.get()) {
            writing_thread_->drain();
            writing_thread_->attach(nullptr);
            task->out_file->behind = nullptr;
        }
    }
    writing_thread_.reset();
}

// Leaves the status text alone when no row is current or the current task has no open output.
void export_window_logic::show_pace(export_view& view) {
    const int32_t row = export_tasks.current;
    if (row < 0 || row >= task_count())
        return;
    const export_task& task = *export_tasks.tasks[static_cast<size_t>(row)];
    if (!task.out_file)
        return;
    view.set_status(running_status(platform::path_text(task.out_path),
                                   meter_.measure(export_pace::clock::now())));
}

void export_window_logic::on_timer(export_view& view, int timer_id,
                                   const std::function<bool()>& input_waiting) {
    // Timer messages can still arrive after stop; a late step tick would otherwise lend a new
    // thread and run steps on closed tasks.
    if (stopped_)
        return;
    if (timer_id == progress_timer_id) {
        refresh_progress(view);
        show_pace(view);
    } else if (timer_id == step_timer_id) {
        // The thread is lent before export_steps so that outputs opened during this tick can
        // already use it.
        lend_writing_thread();
        meter_.start(export_pace::clock::now());
        step_limits limits;
        limits.budget = pace_.budget;
        limits.max_steps = pace_.max_steps;
        limits.input_waiting = input_waiting;
        export_steps(view, limits);
    }
}

bool export_window_logic::starts_timers() const {
    return export_tasks.current >= 0;
}

std::vector<task_row> export_window_logic::initial_rows() const {
    std::vector<task_row> rows;
    if (!starts_timers()) {
        return rows;
    }
    rows.reserve(export_tasks.tasks.size());
    for (const auto& task : export_tasks.tasks) {
        rows.push_back({platform::path_text(task->out_path), "0%", ""});
    }
    return rows;
}

// 0 asks for the next step at once and applies only while there is work and no step cap. With a
// cap, say 5, ticks keep to step_timer_ms, so the cap bounds the rate.
int export_window_logic::next_step_ms() const {
    const bool work = export_tasks.current >= 0 && !export_tasks.paused &&
                      !export_tasks.completed && !stopped_;
    return work && pace_.max_steps == 0 ? 0 : step_timer_ms;
}

// Returns the caption the button shows after the press. Once stopped, the pause that stop set can
// no longer be lifted here.
std::string export_window_logic::press_pause() {
    if (stopped_)
        return start_caption;
    if (export_tasks.paused) {
        export_tasks.paused = false;
        return pause_caption;
    }
    export_tasks.paused = true;
    return start_caption;
}

// Pauses before the question is asked so that the export does not run on behind it; answer_cancel
// lifts the pause on a no.
cancel_action export_window_logic::press_cancel() {
    export_tasks.paused = true;
    return export_tasks.completed || stopped_ ? cancel_action::close : cancel_action::ask;
}

bool export_window_logic::answer_cancel(bool yes) {
    if (yes) {
        return true;
    }
    export_tasks.paused = false;
    return false;
}

// Runs once; later calls return at the top, so end_dialog may follow an earlier stop.
void export_window_logic::stop(export_view& view) {
    if (stopped_)
        return;
    stopped_ = true;
    export_tasks.paused = true;
    const int32_t first = export_tasks.current;
    if (first >= 0 && !export_tasks.completed) {
        for (int32_t row = first; row < task_count(); ++row) {
            export_task& task = *export_tasks.tasks[static_cast<std::size_t>(row)];
            // Tasks that already have an outcome keep their result and their row texts.
            if (task.result.outcome != job_outcome::pending)
                continue;
            // The result is set first because the progress and description texts below are made
            // from it.
            set_stopped_result(task, job_outcome::cancelled);
            close_task(task, false);
            view.set_progress(row, progress_text(task.result.progress));
            view.set_description(row, description_text(task));
        }
        view.set_status(run_status_text());
        view.set_close_caption(ok_caption);
    }
    // Outputs are closed while the thread still exists; only then is it taken back and destroyed.
    close_open_tasks();
    take_back_writing_thread();
}

void export_window_logic::end_dialog(export_view& view) {
    stop(view);
}
