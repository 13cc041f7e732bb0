// The main window (dialog 101, "Dialog1.3") on Win32: a modeless dialog
// built from the shared template, driven by the toolkit-free window logic.
#pragma once

#include <windows.h>

#include <string>

// Creates the dialog, not yet visible; nullptr on failure. The handle is
// kept process-wide once its initialisation has finished.
HWND create_main_window(HINSTANCE instance);
HWND main_window_handle();

// What "Open Record Dir..." does once a folder is chosen.
void load_record_dir(HWND window, const std::wstring& dir);

// The message loop of the application: 0 on the quit message, -1 when
// getting a message fails.
int run_message_loop(HWND window);
