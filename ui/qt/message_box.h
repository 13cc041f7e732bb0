// The operator's message boxes: no owner window, caption "tip", a warning icon.
#pragma once

#include <QString>

// With a single OK button.
void show_warning(const QString& text);
// With Yes and No; true unless the answer is No.
bool ask_yes_no(const QString& text);
