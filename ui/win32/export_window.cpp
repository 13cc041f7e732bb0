// Export window on a Win32 modal dialog: rows per task, timers 1 and 3 on
// the window logic, Pause/Start and the cancel question.
#include "ui/win32/export_window.h"

#include <commctrl.h>

#include <vector>

#include "export/export_step.h"
#include "ui/dialog_templates.h"
#include "ui/export_window_logic.h"
#include "ui/win32/dialog_builder.h"
#include "ui/win32/message_box.h"
#include "ui/win32/report_list.h"
#include "ui/win32/text.h"

namespace {

constexpr DWORD task_list_styles = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;

class export_window : public export_view {
  public:
    // Windows' timers tick every 15.6 ms or so, whatever the period asked
    // for: a tick works for longer than that, so that the next is due when
    // it ends.
    explicit export_window(HWND window)
        : window_(window), logic_(pace_from_environment(std::chrono::milliseconds(32))) {}

    void set_progress(int row, const std::string& text) override {
        report_list::set_cell(list(), row, 1, text);
    }
    void set_description(int row, const std::string& text) override {
        report_list::set_cell(list(), row, 2, text);
    }
    void set_status(const std::string& text) override {
        SetDlgItemTextW(window_, id_status, wide_text(text).c_str());
    }
    void set_close_caption(const std::string& text) override {
        SetDlgItemTextW(window_, id_close, wide_text(text).c_str());
    }

    void start() {
        report_list::set_up(list(), task_list_styles, task_list_columns(), base_units_of(window_));
        if (!logic_.starts_timers())
            return;
        SetTimer(window_, progress_timer_id, progress_timer_ms, on_timer);
        SetTimer(window_, step_timer_id, step_timer_ms, on_timer);
        for (const task_row& row : logic_.initial_rows())
            report_list::append_row(list(), {row.file_name, row.progress, row.description});
    }

    void press_pause() {
        SetDlgItemTextW(window_, id_pause, wide_text(logic_.press_pause()).c_str());
    }

    // Cancel (closing false) and the close box: after the question while
    // tasks run, Cancel stops the run and shows how it ended ("ok" closes),
    // the close box (or a window without tasks) ends the dialog.
    void press_cancel(bool closing) {
        if (logic_.press_cancel() == cancel_action::ask) {
            const int answer = ask_tip(window_, cancel_question);
            if (!logic_.answer_cancel(answer != IDNO)) {
                SetDlgItemTextW(window_, id_pause, wide_text(pause_caption).c_str());
                return;
            }
            if (!closing && logic_.starts_timers()) {
                stop_timers();
                EnableWindow(GetDlgItem(window_, id_pause), FALSE);
                logic_.stop(*this);
                return;
            }
        }
        end();
    }

  private:
    // No step or refresh runs once the window is ending; the outputs still
    // open are finalised before it is gone.
    void end() {
        stop_timers();
        logic_.end_dialog(*this);
        EndDialog(window_, export_dialog_result);
    }

    void stop_timers() {
        KillTimer(window_, progress_timer_id);
        KillTimer(window_, step_timer_id);
    }

    HWND list() const { return GetDlgItem(window_, id_task_list); }

    // Both timers; the window's view travels in its user data. A tick of
    // the step timer ends early once input or painting waits in the queue.
    static void CALLBACK on_timer(HWND window, UINT, UINT_PTR id, DWORD) {
        auto* self = reinterpret_cast<export_window*>(GetWindowLongPtrW(window, DWLP_USER));
        if (self)
            self->logic_.on_timer(*self, static_cast<int>(id), input_waiting);
    }

    static bool input_waiting() {
        return HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT | QS_POSTMESSAGE | QS_SENDMESSAGE)) != 0;
    }

    HWND window_;
    export_window_logic logic_;
};

export_window* window_of(HWND window) {
    return reinterpret_cast<export_window*>(GetWindowLongPtrW(window, DWLP_USER));
}

INT_PTR CALLBACK export_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* self = new export_window(window);
            SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
            self->start();
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == id_pause) {
                window_of(window)->press_pause();
                return FALSE;
            }
            if (LOWORD(wparam) == id_close) {
                window_of(window)->press_cancel(false);
                return TRUE;
            }
            return FALSE;  // Escape (IDCANCEL) changes nothing
        case WM_CLOSE:
            // The close box does what Cancel does, so that a finished output is
            // never opened again and overwritten.
            window_of(window)->press_cancel(true);
            return TRUE;
        case WM_NCDESTROY:
            // The timers have ended with the window: no step runs any more.
            delete window_of(window);
            SetWindowLongPtrW(window, DWLP_USER, 0);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

void run_export_window(HWND owner) {
    const std::vector<WORD> dialog = build_dialog_template(export_dialog_template());
    DialogBoxIndirectParamW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)),
                            reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()), owner,
                            export_dialog_proc, 0);
}
