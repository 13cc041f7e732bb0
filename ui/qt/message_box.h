// The operator's message boxes: no owner window, caption "tip", a warning icon.
#pragma once

#include <QString>

// With a single OK button.
void show_warning(const QString& text);
// With Yes and No, answered only by one of them; true unless No.
bool ask_yes_no(const QString& text);
