// Scripted screenshots of the real windows.
#include "ui/qt/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

#include "export/task_list.h"
#include "ui/dialog_templates.h"
#include "ui/qt/export_window.h"
#include "ui/qt/main_window.h"
#include "ui/qt/report_list.h"

namespace {

// Delays in milliseconds: before the main window is filled in, between two polls, and before the
// export window is grabbed.
constexpr int settle_ms = 500;
constexpr int poll_ms = 20;
constexpr int refresh_ms = 210;

void save(QWidget& window, const QString& file) {
    // The picture format follows from the file suffix. A failed write is reported and the run goes
    // on.
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    }
}

void set_edit(main_window& window, int id, const char* text) {
    static_cast<QLineEdit*>(window.control(id))->setText(QString::fromUtf8(text));
}

// Grabs the export window once its second job runs (or all are done), so
// that the picture shows finished and running rows.
void grab_when_running(const QString& dir, export_window* dialog, main_window& window) {
    // The current index counts from 0, so 1 is the second job. The completed flag ends the wait
    // for a list with a single task, which may never get that far.
    if (export_tasks.current < 1 && !export_tasks.completed) {
        QTimer::singleShot(poll_ms, dialog,
                           [dir, dialog, &window] { grab_when_running(dir, dialog, window); });
        return;
    }
    // One progress refresh later, the running row shows its percentage.
    QTimer::singleShot(refresh_ms, dialog, [dir, dialog, &window] {
        save(*dialog, QDir(dir).filePath("export-window.png"));
        // Ends the dialog's modal loop, so that on_export_all can return. Closing the main window
        // is queued to let this handler finish first.
        dialog->done(export_dialog_result);
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    });
}

void grab_export_window(const QString& dir, main_window& window) {
    // Null until the export window is open; another modal window, such as a warning, fails the
    // cast and polling goes on.
    auto* dialog = qobject_cast<export_window*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
        QTimer::singleShot(poll_ms, &window, [dir, &window] { grab_export_window(dir, window); });
        return;
    }
    grab_when_running(dir, dialog, window);
}

}  // namespace

QString screenshot_dir() {
    // Empty when the variable is unset, in which case main starts no screenshot run.
    return qEnvironmentVariable("REC2MP4_SCREENSHOT_DIR");
}

void start_screenshot_run(main_window& window, const QString& out_dir) {
    const QString dir = screenshot_dir();
    QDir().mkpath(dir);
    QTimer::singleShot(settle_ms, &window, [dir, out_dir, &window] {
        auto* files = static_cast<report_list*>(window.control(id_file_list));
        auto* elements = static_cast<report_list*>(window.control(id_element_list));
        if (files->rowCount() > 0) {
            files->selectRow(0);
            // Selecting by code emits no list_clicked, which comes from the mouse alone, so the
            // handler is called directly. It fills the element list tested next.
            window.on_file_list_click();
        }
        if (elements->rowCount() > 0) {
            elements->selectRow(0);
            window.on_element_list_click();
        }
        QDir().mkpath(out_dir);
        static_cast<QLineEdit*>(window.control(id_out_dir))->setText(out_dir);
        set_edit(window, id_auto_file_name, "first_element.mp4");
        set_edit(window, id_self_file_name, "my_range.mp4");
        save(window, QDir(dir).filePath("main-window.png"));
        // Polling must be started before the export: on_export_all blocks in the dialog's event
        // loop, and the timer then fires inside that loop.
        grab_export_window(dir, window);
        window.on_export_all();
    });
}
