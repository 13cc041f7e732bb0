// The export window's states over export_tasks.
#include "ui/export_window_logic.h"

#include "common/platform.h"
#include "export/task_list.h"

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

std::string export_window_logic::press_pause() {
    if (export_tasks.paused) {
        export_tasks.paused = false;
        return pause_caption;
    }
    export_tasks.paused = true;
    return start_caption;
}

cancel_action export_window_logic::press_cancel() {
    export_tasks.paused = true;
    return export_tasks.completed ? cancel_action::close : cancel_action::ask;
}

bool export_window_logic::answer_cancel(bool yes) {
    if (yes) {
        return true;
    }
    export_tasks.paused = false;
    return false;
}

void export_window_logic::end_dialog(export_view& view) {
    const int32_t first = export_tasks.current;
    if (first >= 0 && !export_tasks.completed) {
        for (int32_t row = first; row < task_count(); ++row) {
            export_task& task = *export_tasks.tasks[static_cast<std::size_t>(row)];
            if (task.result.outcome != job_outcome::pending)
                continue;
            set_stopped_result(task, job_outcome::cancelled);
            close_task(task, false);
            view.set_progress(row, progress_text(task.result.progress));
            view.set_description(row, description_text(task));
        }
        view.set_status(run_status_text());
    }
    close_open_tasks();
}
