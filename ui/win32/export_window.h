// The export window (dialog 103, "Export Mp4") on Win32: a modal dialog
// built from the shared template whose two window timers drive the export
// step, and the export_view that the export logic reports through.
#pragma once

#include <windows.h>

// Opens the window owned by owner over the filled task list and returns
// when it has closed.
void run_export_window(HWND owner);
