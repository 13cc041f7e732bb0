// Dialog templates in memory (DLGTEMPLATE) built from the control tables of
// ui/dialog_templates, so that the Win32 windows and the Qt windows share
// every id, text, position and style.
#pragma once

#include <windows.h>

#include <vector>

#include "ui/dialog_templates.h"

// Window style of a control of the table, and its window class.
DWORD control_window_style(const control_template& control);
const wchar_t* control_class_name(control_kind kind);
// Window style of the dialogs: a popup with caption, system menu (close
// box) and modal frame, centred on the screen, in the template's font; not
// visible until shown.
DWORD dialog_window_style();

// The template as CreateDialogIndirectParamW and DialogBoxIndirectParamW take
// it; WORD-sized and DWORD-aligned as they need.
std::vector<WORD> build_dialog_template(const dialog_template& dialog);

// Lets the date and time edits of the template take typed characters only
// as accepts_typed_char says; call it once the dialog's controls exist.
void install_typing_filters(HWND dialog, const dialog_template& t);

// The dialog font's base units (the pixels of 4 by 8 dialog units).
dialog_base_units base_units_of(HWND dialog);
