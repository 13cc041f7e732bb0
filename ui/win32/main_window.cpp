// Main window on Win32 dialogs: the two lists, the export rows, the shell
// folder browser, and owner-less "tip" boxes for the validation messages.
#include "ui/win32/main_window.h"

#include <commctrl.h>
#include <shlobj.h>

#include <vector>

#include "catalog/record_catalog.h"
#include "common/platform.h"
#include "ui/dialog_templates.h"
#include "ui/main_window_logic.h"
#include "ui/win32/dialog_builder.h"
#include "ui/win32/export_window.h"
#include "ui/win32/message_box.h"
#include "ui/win32/report_list.h"
#include "ui/win32/text.h"

namespace {

// Limits count characters without the terminator; the readers add one for it, so 1023 gives a
// buffer of 1024. Longer text is cut at the limit.
constexpr int path_chars = 1023;  // output directory and file name
constexpr int date_chars = 511;   // a date or time edit, a list cell
constexpr DWORD file_list_styles = LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT |
                                   LVS_EX_AUTOCHECKSELECT | LVS_EX_AUTOSIZECOLUMNS;
constexpr DWORD element_list_styles = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
// Pins the combined extended styles to exact values, so that a change to either set fails the
// build instead of quietly altering how the lists behave.
static_assert(file_list_styles == 0x18000025 && element_list_styles == 0x21);
constexpr UINT browse_flags =
    BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_UAHINT | BIF_NONEWFOLDERBUTTON;
static_assert(browse_flags == 0x351);

// Null until WM_INITDIALOG has set up both lists and the typing filters, so main_window_handle()
// does not hand out a half-prepared dialog.
HWND main_window = nullptr;

HWND item(HWND window, int id) {
    return GetDlgItem(window, id);
}

// Reads a control's text as UTF-8, at most max_chars UTF-16 units of it.
std::string edit_text(HWND window, int id, int max_chars) {
    std::wstring buf(static_cast<std::size_t>(max_chars) + 1, L'\0');
    const int n = GetDlgItemTextW(window, id, buf.data(), max_chars + 1);
    // The count leaves out the terminator and is 0 for an empty edit as well as for a failed read;
    // trimming to it keeps trailing null characters out of the UTF-8 text.
    buf.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return utf8_text(buf);
}

void set_text(HWND window, int id, const std::string& text) {
    SetDlgItemTextW(window, id, wide_text(text).c_str());
}

// The window as a directory load sees it: the catalogue's rows go to list
// 1005, and the file detail is emptied.
class main_window_view : public record_dir_view {
  public:
    explicit main_window_view(HWND window) : window_(window) {}
    void clear_rows() override { report_list::clear_rows(item(window_, id_file_list)); }
    void add_row(const catalog_row& row) override {
        const HWND list = item(window_, id_file_list);
        // The cells must follow the order of file_list_columns(), since append_row places them by
        // position alone.
        const int index =
            report_list::append_row(list, {row.file_name, row.total_start, row.total_end, row.gop});
        // The check mark is item state, not cell text, so it can be set only once the row exists
        // and its index is known.
        report_list::set_row_checked(list, index, row.checked);
    }
    // Paints what the new rows made invalid, without waiting for the
    // message loop (which does not run during the load).
    void show_rows_so_far() override {
        RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    // The template tells what kind of control the id is: a list view keeps its rows when its
    // window text is set, so its rows are deleted instead. Other ids, including one the template
    // does not hold, take the text route.
    void clear_control(int id) override {
        const control_template* control = find_control(main_dialog_template(), id);
        if (control && control->kind == control_kind::list_view) {
            report_list::clear_rows(item(window_, id));
        } else {
            SetDlgItemTextW(window_, id, L"");
        }
    }

  private:
    HWND window_;
};

// The shell folder browser; empty when cancelled.
// Selects the browser's start folder (lparam of BROWSEINFOW) once it is up.
int CALLBACK browser_started(HWND browser, UINT message, LPARAM, LPARAM start) {
    // TRUE says that start is a path string and not an item id list. The selection works only once
    // the browser reports itself initialised; start is 0 when there is no folder to preselect.
    if (message == BFFM_INITIALIZED && start != 0)
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}

// The title does double duty: it is shown in the browser and also tells browser_start_dir which
// start folder to return. An empty result means cancelled or a choice without a file system path,
// and callers then change nothing.
std::wstring browse_for_folder(const char* title) {
    const std::wstring wide_title = wide_text(title);
    const std::wstring start = platform::text_path(browser_start_dir(title)).native();
    BROWSEINFOW info{};
    info.hwndOwner = GetForegroundWindow();
    info.lpszTitle = wide_title.c_str();
    info.ulFlags = browse_flags;
    info.lpfn = browser_started;
    // The structure holds bare pointers into wide_title and start, so both strings must outlive
    // the SHBrowseForFolderW call.
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen)
        return L"";
    // SHGetPathFromIDListW is told no buffer size and expects room for MAX_PATH characters.
    wchar_t path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListW(chosen, path) != 0;
    // The caller owns the returned id list, so it is freed whether or not it could be turned into
    // a path.
    CoTaskMemFree(chosen);
    return ok ? path : L"";
}

// Fills the element list from the focused file row. The old elements go first, so with no row
// focused the list ends up empty while the automatic range edits keep their text.
void on_file_list_click(HWND window) {
    const HWND elements = item(window, id_element_list);
    const HWND files = item(window, id_file_list);
    report_list::clear_rows(elements);
    const int row = report_list::focused_row(files);
    if (row < 0)
        return;
    // The range came from an element of the file shown before; it is emptied so that it is not
    // exported by mistake for the new one.
    for (const int id :
         {id_auto_start_date, id_auto_start_time, id_auto_end_date, id_auto_end_time}) {
        set_text(window, id, "");
    }
    // The file name in column 0 is the key to the elements, so that column has to keep the name
    // unaltered.
    const std::string name = report_list::cell(files, row, 0, date_chars);
    for (const element_row& e : element_rows_for_file(name))
        report_list::append_row(elements, {e.start, e.end, e.duration, e.flag});
}

// Copies the selected element's range into the automatic export edits; without a selection they
// stay as they are.
void on_element_list_click(HWND window) {
    const HWND elements = item(window, id_element_list);
    const int row = report_list::first_selected_row(elements);
    if (row < 0)
        return;
    // Columns 0 and 1 are the start and end that on_file_list_click wrote; fill_from_element
    // splits them into date and time halves and supplies the label.
    const auto_export_fill fill =
        fill_from_element(report_list::cell(elements, row, 0, date_chars),
                          report_list::cell(elements, row, 1, date_chars));
    set_text(window, id_auto_start_date, fill.start_date);
    set_text(window, id_auto_start_time, fill.start_time);
    set_text(window, id_auto_end_date, fill.end_date);
    set_text(window, id_auto_end_time, fill.end_time);
    set_text(window, id_auto_range_label, fill.range_label);
}

// Serves both the automatic and the self-chosen range, which differ only in their control ids. The
// values are matched to range_edits by position, so the order here must follow its fields.
range_edits read_range_edits(HWND window, int file_name, int start_date, int start_time,
                             int end_date, int end_time) {
    return {edit_text(window, file_name, path_chars), edit_text(window, start_date, date_chars),
            edit_text(window, start_time, date_chars), edit_text(window, end_date, date_chars),
            edit_text(window, end_time, date_chars)};
}

// An empty message means the range was accepted and the export may go on; otherwise the message is
// shown and no export window opens.
void run_range_command(HWND window, const range_edits& edits) {
    const std::string message = run_range_export(edit_text(window, id_out_dir, path_chars), edits);
    if (!message.empty()) {
        show_tip(window, message);
        return;
    }
    const auto ask = [window](const std::string& question) {
        // Only Yes counts as consent: No, and the 0 of a box that ended without an answer, both
        // leave the export window closed.
        return ask_tip(window, question) == IDYES;
    };
    if (confirm_replace(ask))
        run_export_window(window);
}

void on_export_all(HWND window) {
    const HWND files = item(window, id_file_list);
    // Flags are passed by position, without file names: checked[2] stands for the third row. The
    // rows must therefore stay in the order in which the load added them.
    std::vector<bool> checked;
    for (int row = 0; row < report_list::row_count(files); ++row)
        checked.push_back(report_list::row_checked(files, row));
    const std::string message = run_export_all(edit_text(window, id_out_dir, path_chars), checked);
    if (!message.empty()) {
        show_tip(window, message);
        return;
    }
    run_export_window(window);
}

void on_command(HWND window, int id) {
    switch (id) {
        case id_open_record_dir: {
            const std::wstring dir = browse_for_folder(record_dir_title);
            if (!dir.empty())
                load_record_dir(window, dir);
            break;
        }
        case id_choose_out_dir: {
            const std::wstring dir = browse_for_folder(out_dir_title);
            if (!dir.empty()) {
                // The exports read the directory back from this edit, so a typed path works too;
                // only a browsed one is remembered here.
                SetDlgItemTextW(window, id_out_dir, dir.c_str());
                remember_out_dir(platform::path_text(std::filesystem::path(dir)));
            }
            break;
        }
        case id_auto_export:
            run_range_command(
                window, read_range_edits(window, id_auto_file_name, id_auto_start_date,
                                         id_auto_start_time, id_auto_end_date, id_auto_end_time));
            break;
        case id_self_export:
            run_range_command(
                window, read_range_edits(window, id_self_file_name, id_self_start_date,
                                         id_self_start_time, id_self_end_date, id_self_end_time));
            break;
        case id_export_all:
            on_export_all(window);
            break;
        default:
            break;
    }
}

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            const dialog_base_units base = base_units_of(window);
            report_list::set_up(item(window, id_file_list), file_list_styles, file_list_columns(),
                                base);
            report_list::set_up(item(window, id_element_list), element_list_styles,
                                element_list_columns(), base);
            // Needs the controls to exist, which they do by WM_INITDIALOG; the template passed
            // must be the one the dialog was built from, as the edits are found by its ids.
            install_typing_filters(window, main_dialog_template());
            set_text(window, id_self_export_group, self_export_caption());
            main_window = window;
            // FALSE keeps the system from giving the default control the keyboard focus.
            return FALSE;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            // A click beside the rows is reported as well, which is why both handlers check for a
            // row of -1.
            if (header->code == static_cast<UINT>(NM_CLICK)) {
                if (header->idFrom == id_file_list) {
                    on_file_list_click(window);
                    return TRUE;
                }
                if (header->idFrom == id_element_list) {
                    on_element_list_click(window);
                    return TRUE;
                }
            }
            return FALSE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            if (id == id_cancel) {
                // Goes through WM_CLOSE so that the cancel command and the close box share one way
                // out.
                SendMessageW(window, WM_CLOSE, 0, 0);
                return TRUE;
            }
            // Edits send their change notifications as WM_COMMAND too; their ids match no case in
            // on_command and are ignored.
            on_command(window, id);
            return FALSE;
        }
        case WM_CLOSE:
            // Never asks, even with tasks in the list; program end clears them.
            DestroyWindow(window);
            return TRUE;
        case WM_DESTROY:
            PostQuitMessage(0);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

HWND create_main_window(HINSTANCE instance) {
    const std::vector<WORD> dialog = build_dialog_template(main_dialog_template());
    // WM_INITDIALOG is handled before this call returns, so the lists are ready for
    // load_record_dir as soon as the caller has the handle.
    return CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()),
                                      nullptr, main_dialog_proc, 0);
}

HWND main_window_handle() {
    return main_window;
}

// Rows appear through the view while open_record_dir works; its notes, if there are any, are shown
// after the load is over.
void load_record_dir(HWND window, const std::wstring& dir) {
    main_window_view view(window);
    const std::string notes = open_record_dir(std::filesystem::path(dir), &view);
    if (!notes.empty())
        show_tip(window, notes);
}

int run_message_loop(HWND window) {
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(msg.wParam);
        if (got == -1)
            return -1;
        // IsDialogMessageW gives the dialog its Tab, arrow and Enter keys, and a message it has
        // handled must not be dispatched a second time. The window may be gone while messages are
        // still queued, hence the IsWindow test.
        if (IsWindow(window) && IsDialogMessageW(window, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
