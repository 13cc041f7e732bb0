// The process-wide task list that the export commands fill and the export
// step works through, and the ends of a task: finishing it with its result
// and closing its output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/export_task.h"
#include "export/export_view.h"

struct task_list {
    std::vector<std::unique_ptr<export_task>> tasks;
    int32_t current = -1;
    bool completed = false;
    bool paused = false;
};

extern task_list export_tasks;

void clear_tasks();
export_task& add_task(std::unique_ptr<export_task> task);
int32_t task_count();
// Finishes the running task with the text the step ended it on ("" at
// the end of its range or data): its output is finalised, its result set
// and shown in its row.
void finish_task(export_view& view, const std::string& text);
void close_task(export_task& task, bool remove);
// close_task(task, false) on every task of the list: each output still open
// is finalised and kept, as clearing the list would do, while the tasks
// stay in the list with their results.
void close_open_tasks();

// The status line of a list whose run has ended, from its jobs' results:
// "complete: 3 of 3 jobs done", or with what the other jobs came to,
// "complete: 0 of 1 job done, 1 no media data"; a run that was stopped
// before its end reads "stopped: 1 of 3 jobs done, 1 cancelled, 1 not
// started".
std::string run_status_text();
