// The Win32 dialogs built from the shared control tables, in this process:
// every control's class, id, text, style and place in dialog units, the
// dialog frames, the list columns and the digits-only edits.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"
#include "ui/dialog_templates.h"
#include "ui/main_window_logic.h"
#include "ui/win32/dialog_builder.h"
#include "ui/win32/main_window.h"
#include "ui/win32/text.h"

namespace {

INT_PTR CALLBACK plain_dialog_proc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

std::wstring window_text(HWND window) {
    wchar_t buf[512] = {};
    GetWindowTextW(window, buf, 512);
    return buf;
}

std::wstring class_of(HWND window) {
    wchar_t buf[64] = {};
    GetClassNameW(window, buf, 64);
    return buf;
}

// Place and size in pixels as the dialog manager makes them: each of the
// four numbers converted on its own.
RECT dialog_units(HWND dialog, int x, int y, int w, int h) {
    RECT r{x, y, w, h};
    MapDialogRect(dialog, &r);
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

RECT rect_in_parent(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

class win32_dialogs : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        set_log_sink(discard_log, nullptr);
    }
    void TearDown() override {
        if (window_)
            DestroyWindow(window_);
    }
    HWND create(const dialog_template& dialog) {
        const std::vector<WORD> bytes = build_dialog_template(dialog);
        window_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                             nullptr, plain_dialog_proc, 0);
        return window_;
    }
    HWND window_ = nullptr;
};

// Frame and children of a dialog against its table, child by child in
// template order (which is the order of creation and of the tab stops).
void expect_matches_table(HWND window, const dialog_template& dialog) {
    EXPECT_EQ(window_text(window), wide_text(dialog.caption));
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    for (const DWORD bit : {DWORD{WS_POPUP}, DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}})
        EXPECT_EQ(style & bit, bit);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_VISIBLE), 0u);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(describe(client), describe(dialog_units(window, 0, 0, dialog.w, dialog.h)));

    HWND child = GetWindow(window, GW_CHILD);
    for (const control_template& control : dialog.controls) {
        SCOPED_TRACE(std::to_string(control.id) + " " + control.text);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), control.id == no_id ? 0xFFFF : control.id);
        EXPECT_EQ(_wcsicmp(class_of(child).c_str(), control_class_name(control.kind)), 0)
            << utf8_text(class_of(child));
        EXPECT_EQ(window_text(child), wide_text(control.text));
        const auto child_style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
        const auto child_ex_style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_EXSTYLE));
        const DWORD expected = control_window_style(control);
        // Edits and list views draw a border asked for as WS_BORDER as a
        // sunken client edge instead.
        EXPECT_EQ(child_style & expected & ~WS_BORDER, expected & ~WS_BORDER);
        if (expected & WS_BORDER) {
            EXPECT_TRUE((child_style & WS_BORDER) || (child_ex_style & WS_EX_CLIENTEDGE));
        }
        EXPECT_EQ(describe(rect_in_parent(child)),
                  describe(dialog_units(window, control.x, control.y, control.w, control.h)));
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more controls than the table has";
}

TEST_F(win32_dialogs, main_window_follows_its_table) {
    ASSERT_NE(create(main_dialog_template()), nullptr);
    expect_matches_table(window_, main_dialog_template());
}

TEST_F(win32_dialogs, export_window_follows_its_table) {
    ASSERT_NE(create(export_dialog_template()), nullptr);
    expect_matches_table(window_, export_dialog_template());
}

TEST_F(win32_dialogs, control_styles_of_the_table) {
    const dialog_template& main = main_dialog_template();
    const auto style = [&](int id) { return control_window_style(*find_control(main, id)); };
    EXPECT_EQ(style(id_file_list) & (LVS_TYPEMASK | LVS_ALIGNMASK),
              DWORD{LVS_REPORT | LVS_ALIGNLEFT});
    // The date and time edits filter typed characters themselves: ES_NUMBER
    // would refuse their separators.
    EXPECT_EQ(style(id_auto_start_date) & ES_NUMBER, 0u);
    EXPECT_NE(style(id_auto_file_name) & ES_AUTOHSCROLL, 0u);
    EXPECT_NE(style(id_out_dir) & ES_READONLY, 0u);
    EXPECT_EQ(style(id_auto_start_date) & ES_READONLY, 0u);
    for (const int id : {id_file_list, id_auto_start_date, id_out_dir})
        EXPECT_NE(style(id) & WS_BORDER, 0u) << id;
    EXPECT_EQ(style(id_auto_range_label) & (WS_BORDER | WS_TABSTOP), 0u);
    EXPECT_NE(style(id_export_all) & WS_TABSTOP, 0u);
    EXPECT_EQ(style(id_export_all) & BS_TYPEMASK, DWORD{BS_PUSHBUTTON});  // no default button
}

// The application's date edits take typed digits and '-', its time edits
// digits and ':'; anything else typed is refused, text set by the window is
// kept as it is, and the file name edits take everything.
TEST(win32_main_window, range_edits_take_typed_digits_and_their_separator) {
    const HWND window = create_main_window(GetModuleHandleW(nullptr));
    ASSERT_NE(window, nullptr);
    const auto typed = [&](int id, const std::wstring& keys) {
        const HWND edit = GetDlgItem(window, id);
        SetWindowTextW(edit, L"");
        for (const wchar_t c : keys)
            SendMessageW(edit, WM_CHAR, c, 0);
        return window_text(edit);
    };
    EXPECT_EQ(typed(id_self_start_date, L"2a021-1:2/08 "), L"2021-1208");
    EXPECT_EQ(typed(id_auto_end_time, L"09:5a8-:16 "), L"09:58:16");
    EXPECT_EQ(typed(id_self_file_name, L"a-1:b c.mp4"), L"a-1:b c.mp4");
    const HWND date = GetDlgItem(window, id_auto_start_date);
    SetWindowTextW(date, L"x 2021/12/08");
    EXPECT_EQ(window_text(date), L"x 2021/12/08");
    // Backspace is a typed control character and goes through.
    SendMessageW(date, EM_SETSEL, 12, 12);
    SendMessageW(date, WM_CHAR, L'\b', 0);
    EXPECT_EQ(window_text(date), L"x 2021/12/0");
    DestroyWindow(window);
}

// A directory load empties the file detail, which would otherwise still
// show a file of the directory before.
TEST(win32_main_window, loading_a_directory_clears_the_file_detail) {
    const HWND window = create_main_window(GetModuleHandleW(nullptr));
    ASSERT_NE(window, nullptr);
    const HWND elements = GetDlgItem(window, id_element_list);
    LVITEMW row{};
    row.mask = LVIF_TEXT;
    wchar_t text[] = L"2021-12-08 09:58:16";
    row.pszText = text;
    SendMessageW(elements, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
    for (const int id : file_detail_controls())
        SetDlgItemTextW(window, id, L"2021-12-08");
    SetDlgItemTextW(window, id_self_start_date, L"2021-12-08");
    const std::filesystem::path empty = make_unique_dir("win32_reload_");
    load_record_dir(window, empty.native());
    EXPECT_EQ(SendMessageW(elements, LVM_GETITEMCOUNT, 0, 0), 0);
    for (const int id : file_detail_controls()) {
        if (id != id_element_list) {
            EXPECT_EQ(window_text(GetDlgItem(window, id)), L"") << id;
        }
    }
    EXPECT_EQ(window_text(GetDlgItem(window, id_self_start_date)), L"2021-12-08")
        << "the self export row is the operator's own";
    DestroyWindow(window);
    std::filesystem::remove_all(empty);
}

// The application's own main window: the lists get their columns and
// extended styles when the dialog starts.
TEST(win32_main_window, lists_get_their_columns) {
    const HWND window = create_main_window(GetModuleHandleW(nullptr));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(main_window_handle(), window);
    const struct {
        int id;
        DWORD styles;
        std::span<const list_column> columns;
    } lists[] = {
        {id_file_list, 0x18000025, file_list_columns()},
        {id_element_list, 0x21, element_list_columns()},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.id);
        const HWND list = GetDlgItem(window, l.id);
        const auto styles =
            static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
        // Version 5 of the common controls keeps only the styles it knows.
        EXPECT_EQ(styles & l.styles & 0xFFFF, l.styles & 0xFFFF);
        int index = 0;
        for (const list_column& column : l.columns) {
            wchar_t text[64] = {};
            LVCOLUMNW c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH;
            c.pszText = text;
            c.cchTextMax = 64;
            ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(&c)));
            EXPECT_EQ(std::wstring(text), wide_text(column.text));
            EXPECT_EQ(c.cx, column_width_pixels(column, base_units_of(window)));
            ++index;
        }
        EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(index),
                                  reinterpret_cast<LPARAM>(nullptr)));
    }
    DestroyWindow(window);
}

// The self export row's frame names the zone its dates are typed in: the
// C runtime's, from TZ, when the window opens.
TEST(win32_main_window, self_export_caption_names_the_zone) {
    for (const auto& [tz, caption] : {std::pair{"CST-8", L"self export (UTC+08:00)"},
                                      std::pair{"UTC0", L"self export (UTC+00:00)"},
                                      std::pair{"NST3:30", L"self export (UTC-03:30)"}}) {
        SCOPED_TRACE(tz);
        use_time_zone(tz);
        const HWND window = create_main_window(GetModuleHandleW(nullptr));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window_text(GetDlgItem(window, id_self_export_group)), caption);
        DestroyWindow(window);
    }
    use_time_zone("CST-8");
}

}  // namespace
