// The operator's message boxes: no owner window, caption "tip", a warning
// icon. A box without an owner leaves every window usable, so the window
// it speaks for is disabled while it is open, as Qt's application-modal
// boxes have it: no command, Pause or Cancel runs under a question.
#pragma once

#include <windows.h>

#include <string>

// With a single OK button.
void show_tip(HWND blocked, const std::string& text);
// With Yes and No; the box's answer (IDYES, IDNO, or 0 when the loop ended).
int ask_tip(HWND blocked, const std::string& text);
