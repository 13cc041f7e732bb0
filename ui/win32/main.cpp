// The application entry on Windows: the main window and the message loop.
// An optional argument names a record directory to open at start.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "ui/main_window_logic.h"
#include "ui/win32/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder browser's new dialog style needs a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    int code = -1;
    const HWND window = create_main_window(instance);
    if (window) {
        ShowWindow(window, show);
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argv && argc > 1)
            load_record_dir(window, argv[1]);
        LocalFree(argv);
        code = run_message_loop(window);
    }
    release_application_state();
    CoUninitialize();
    return code;
}
