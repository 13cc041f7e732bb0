// The per-tick export step and the progress refresh, driven by the export
// window's timers (1: 200 ms progress, 3: 10 ms step).
#pragma once

#include "export/export_task.h"

constexpr int progress_timer_id = 1;
constexpr int step_timer_id = 3;

void on_export_timer(export_view& view, int timer_id);
void refresh_progress(export_view& view);
void export_step(export_view& view);
