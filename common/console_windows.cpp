// The console on Windows: UTF-16 arguments to UTF-8, UTF-8 output, and
// Ctrl-C (or Ctrl-Break) through the console control handler.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/platform.h"

namespace console {

namespace {

// The handler runs on a thread of its own.
std::atomic<bool> interrupt_flag{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupt_flag = true;
        return TRUE;
    }
    return FALSE;
}

// Bytes go out as they are: no "\r\n" for "\n", so the output is the same
// on every system, and a console reads it as UTF-8.
void set_up_stream(std::FILE* stream, DWORD std_handle) {
    _setmode(_fileno(stream), _O_BINARY);
    const HANDLE h = GetStdHandle(std_handle);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        // The progress line moves the cursor with escape sequences.
        SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace

int run_main(int argc, char** argv, main_function body) {
    return body(argc, argv);
}

int run_main(int argc, wchar_t** argv, main_function body) {
    SetConsoleOutputCP(CP_UTF8);
    set_up_stream(stdout, STD_OUTPUT_HANDLE);
    set_up_stream(stderr, STD_ERROR_HANDLE);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        args.push_back(platform::path_text(std::filesystem::path(argv[i])));
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return body(argc, pointers.data());
}

void start_interrupt_watch() {
    interrupt_flag = false;
    // A parent that started the program with Ctrl-C ignored keeps it so:
    // the system then passes Ctrl-C to no handler (Ctrl-Break still comes).
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void stop_interrupt_watch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

bool interrupted() {
    return interrupt_flag;
}

int interrupt_exit_code() {
    return 130;  // as a POSIX shell reports Ctrl-C
}

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

int stderr_columns() {
    constexpr int fallback = 80;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return fallback;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : fallback;
}

}  // namespace console
