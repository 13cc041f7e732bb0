// The export step and the progress refresh, driven by the export window's
// timers (1: 200 ms progress, 3: 10 ms, steps for a budget of time each
// tick) or back to back by the command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "export/task_list.h"

constexpr int progress_timer_id = 1;
constexpr int step_timer_id = 3;

void on_export_timer(export_view& view, int timer_id);
void refresh_progress(export_view& view);
void export_step(export_view& view);

// What one tick of a window's step timer may do: steps until `budget` has
// passed, at most max_steps of them (0: no limit), ending early once
// input_waiting (when given) says the window has input or painting to do.
struct step_limits {
    std::chrono::nanoseconds budget{0};
    int max_steps = 0;
    std::function<bool()> input_waiting;
};
// export_step once, then again while the list is neither paused nor
// completed and the limits allow; the number of steps taken.
int export_steps(export_view& view, const step_limits& limits);

// Makes the task's writer over an output (fresh codec state, tracks -1)
// and gives it the task's case details as metadata, as the first step does
// with the task's output file; the room for moov in front of the media
// data is kept when the first GOP is read (index_room), at most
// max_reserve bytes of it. 0; -1 when the writer cannot be made; else the
// error the writer reported. With a writer in place the step takes the
// output as open, so a caller may give it an io of its own.
int open_task_writer(export_task& task, const mp4_writer_io& io, void* file,
                     uint64_t max_reserve = UINT64_MAX);

// The catalogue entry to read from task.cur_pts, moving cur_pts to the start
// of a later file across a gap; nullptr when no file covers or follows it.
// Files the task has read to their end are not chosen again.
file_storage* select_storage(export_task& task);

// The time span a GOP's index entry declares: from pts, duration ms long.
struct gop_span {
    uint64_t pts = 0;
    uint16_t duration = 0;
};

// Walks the frames of one GOP (len bytes) and hands them to the codec paths.
// true when the running task was finished (and current advanced). With the
// GOP's declared span, a GOP whose span misses the task's range is skipped
// and the GOP is cut at its first frame outside the span; the GOP is also
// cut at a frame that runs past its end. A cut GOP whose frames before the
// damage went out is noted as cut (cut_short), else as skipped (skip_gop).
bool handle_frame_data(export_view& view, export_task& task, const uint8_t* gop, uint32_t len,
                       const gop_span* span = nullptr);
