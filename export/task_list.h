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
// The name the output being written gets: its part name, or the job's
// out_path.
const std::filesystem::path& output_name(const export_task& task);
// The name of the job's next part: NAME_00K.EXT, or, for a job that may
// not replace files, the first free one from there on (its clock
// sidecar's name free as well), the name it passed noted in the task.
std::filesystem::path next_part_name(export_task& task);
// At a stream change: the output being written is finished, and delivered
// under the next part name (NAME_001.EXT, ...) when it presents a picture
// (deleted otherwise); from then on the job's outputs are parts. false
// when finishing or delivering it failed (the task's write_error or
// output_error says why).
bool finish_output_as_part(export_task& task);
// Makes the task ready for its next output, begun by the change `cause`
// at the recording time `at`: named as the next part, nothing written
// yet, fresh codec state and sample times (the step opens it).
void begin_next_output(export_task& task, const std::string& cause, uint64_t at);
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
