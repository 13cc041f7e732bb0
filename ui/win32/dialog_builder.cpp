// DLGTEMPLATE layout: the header (style, extended style, item count,
// position and size, then menu, class and caption, and with DS_SETFONT the
// point size and face name), then per control a DWORD-aligned
// DLGITEMTEMPLATE (style, extended style, position and size, id), its class
// and text, and the length of its creation data (none).
#include "ui/win32/dialog_builder.h"

#include <commctrl.h>

#include "ui/win32/text.h"

namespace {

void put_dword(std::vector<WORD>& out, DWORD value) {
    out.push_back(LOWORD(value));
    out.push_back(HIWORD(value));
}

void put_text(std::vector<WORD>& out, const char* utf8) {
    for (const wchar_t c : wide_text(utf8 ? utf8 : ""))
        out.push_back(static_cast<WORD>(c));
    out.push_back(0);
}

constexpr const wchar_t* edit_proc_property = L"rec2mp4 edit proc";
constexpr const wchar_t* typing_style_property = L"rec2mp4 typing style";

// The date and time edits: a typed character the style refuses goes no
// further; set, pasted and control characters reach the edit as usual.
LRESULT CALLBACK typing_filter_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto old = reinterpret_cast<WNDPROC>(GetPropW(edit, edit_proc_property));
    const auto style =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetPropW(edit, typing_style_property)));
    if (message == WM_CHAR && !accepts_typed_char(style, static_cast<char32_t>(wparam))) {
        MessageBeep(MB_OK);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropW(edit, edit_proc_property);
        RemovePropW(edit, typing_style_property);
    }
    return CallWindowProcW(old, edit, message, wparam, lparam);
}

void align_dword(std::vector<WORD>& out) {
    if (out.size() % 2 != 0)
        out.push_back(0);
}

// The table's ids are ints; a control without one gets the static id (-1).
WORD control_id_word(int id) {
    return static_cast<WORD>(id == no_id ? 0xFFFF : id);
}

}  // namespace

DWORD dialog_window_style() {
    return WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
}

const wchar_t* control_class_name(control_kind kind) {
    switch (kind) {
        case control_kind::list_view:
            return WC_LISTVIEWW;
        case control_kind::group_box:
        case control_kind::push_button:
            return L"Button";
        case control_kind::static_text:
            return L"Static";
        case control_kind::edit:
            return L"Edit";
    }
    return L"Static";
}

DWORD control_window_style(const control_template& control) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    switch (control.kind) {
        case control_kind::list_view:
            style |= LVS_REPORT | LVS_ALIGNLEFT;
            break;
        case control_kind::group_box:
            style |= BS_GROUPBOX;
            break;
        case control_kind::push_button:
            style |= BS_PUSHBUTTON;
            break;
        case control_kind::static_text:
            style |= SS_LEFT;
            break;
        case control_kind::edit:
            style |= ES_LEFT;
            if (control.style & style_auto_hscroll)
                style |= ES_AUTOHSCROLL;
            if (control.style & style_read_only)
                style |= ES_READONLY;
            break;
    }
    if (control.style & style_border)
        style |= WS_BORDER;
    if (control.style & style_tab_stop)
        style |= WS_TABSTOP;
    return style;
}

std::vector<WORD> build_dialog_template(const dialog_template& dialog) {
    std::vector<WORD> out;
    put_dword(out, dialog_window_style());
    put_dword(out, 0);  // extended style
    out.push_back(static_cast<WORD>(dialog.controls.size()));
    for (const int v : {0, 0, dialog.w, dialog.h})
        out.push_back(static_cast<WORD>(v));
    out.push_back(0);  // no menu
    out.push_back(0);  // the dialog class
    put_text(out, dialog.caption);
    out.push_back(static_cast<WORD>(dialog.font_points));
    put_text(out, dialog.font_face);

    for (const control_template& control : dialog.controls) {
        align_dword(out);
        put_dword(out, control_window_style(control));
        put_dword(out, 0);
        for (const int v : {control.x, control.y, control.w, control.h})
            out.push_back(static_cast<WORD>(v));
        out.push_back(control_id_word(control.id));
        for (const wchar_t* c = control_class_name(control.kind); *c; ++c)
            out.push_back(static_cast<WORD>(*c));
        out.push_back(0);
        put_text(out, control.text);
        out.push_back(0);  // no creation data
    }
    return out;
}

void install_typing_filters(HWND dialog, const dialog_template& t) {
    constexpr uint32_t typing = style_date_typing | style_time_typing;
    for (const control_template& control : t.controls) {
        const HWND edit = control.id == no_id ? nullptr : GetDlgItem(dialog, control.id);
        if (!edit || (control.style & typing) == 0)
            continue;
        SetPropW(edit, typing_style_property,
                 reinterpret_cast<HANDLE>(static_cast<uintptr_t>(control.style & typing)));
        SetPropW(edit, edit_proc_property,
                 reinterpret_cast<HANDLE>(GetWindowLongPtrW(edit, GWLP_WNDPROC)));
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(typing_filter_proc));
    }
}

dialog_base_units base_units_of(HWND dialog) {
    RECT r{0, 0, 4, 8};
    MapDialogRect(dialog, &r);
    return {r.right, r.bottom};
}
