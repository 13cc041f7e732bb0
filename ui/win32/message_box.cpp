// Owner-less "tip" boxes that hold off input to the window they speak for.
#include "ui/win32/message_box.h"

#include "ui/main_window_logic.h"
#include "ui/win32/text.h"

namespace {

int tip_box(HWND blocked, const std::string& text, UINT buttons) {
    // A window disabled already (by a modal window over it) stays so.
    const bool disable = blocked && IsWindowEnabled(blocked);
    if (disable)
        EnableWindow(blocked, FALSE);
    const int answer = MessageBoxW(nullptr, wide_text(text).c_str(),
                                   wide_text(message_caption).c_str(), MB_ICONWARNING | buttons);
    if (disable) {
        EnableWindow(blocked, TRUE);
        SetActiveWindow(blocked);
    }
    return answer;
}

}  // namespace

void show_tip(HWND blocked, const std::string& text) {
    tip_box(blocked, text, MB_OK);
}

int ask_tip(HWND blocked, const std::string& text) {
    return tip_box(blocked, text, MB_YESNO);
}
