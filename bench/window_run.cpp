// One run of the real Qt windows for scripts/bench: the main window loads
// a record directory and one of its export commands runs through the
// export window to "complete", as an operator would start it. Prints one
// line of JSON with the times (seconds) and the longest wait of a 10 ms
// timer while it ran (how long a repaint or a click could have waited).
//
//   window_run load DIR
//   window_run export-all DIR OUT_DIR
//   window_run range DIR OUT_DIR NAME "YYYY-MM-DD HH:MM:SS" "YYYY-MM-DD HH:MM:SS"
//   window_run element DIR OUT_DIR          (the first file's first range)
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "common/log.h"
#include "export/task_list.h"
#include "ui/dialog_templates.h"
#include "ui/export_window_logic.h"
#include "ui/main_window_logic.h"
#include "ui/qt/export_window.h"
#include "ui/qt/main_window.h"
#include "ui/qt/report_list.h"

namespace {

constexpr int poll_ms = 2;
constexpr int probe_ms = 10;

// The longest gap between the ticks of a 10 ms timer, beyond 10 ms.
class event_delay_probe : public QObject {
  public:
    event_delay_probe() {
        timer_.setInterval(probe_ms);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 gap = clock_.restart();
            longest_ = std::max(longest_, gap - probe_ms);
        });
    }
    void start() {
        clock_.start();
        timer_.start();
    }
    qint64 longest_ms() const { return longest_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// The first paint of the file list that shows a row.
class first_rows_drawn : public QObject {
  public:
    first_rows_drawn(report_list* list, const QElapsedTimer& clock) : list_(list), clock_(clock) {
        list->viewport()->installEventFilter(this);
    }
    double seconds() const { return seconds_; }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && seconds_ < 0 && list_->rowCount() > 0)
            seconds_ = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        return false;
    }

  private:
    report_list* list_;
    const QElapsedTimer& clock_;
    double seconds_ = -1;
};

void set_edit(main_window& window, int id, const std::string& text) {
    static_cast<QLineEdit*>(window.control(id))->setText(QString::fromStdString(text));
}

// "YYYY-MM-DD HH:MM:SS" into the date and time edits.
void set_range(main_window& window, int date_id, int time_id, const std::string& text) {
    set_edit(window, date_id, text.substr(0, 10));
    set_edit(window, time_id, text.size() > 11 ? text.substr(11) : "");
}

// Starts the command, closes the export window once the list is done;
// the seconds from the command to "complete". The probe runs meanwhile.
double run_command(event_delay_probe& probe, const std::function<void()>& command) {
    QElapsedTimer clock;
    double done = -1;
    QTimer poll;
    poll.setInterval(poll_ms);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A message box instead of the export window: the command was
        // refused, and the run fails.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "refused: %s\n", box->text().toLocal8Bit().constData());
            box->done(0);
            return;
        }
        auto* dialog = qobject_cast<export_window*>(QApplication::activeModalWidget());
        if (dialog && export_tasks.completed) {
            done = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            dialog->done(export_dialog_result);
        }
    });
    poll.start();
    probe.start();
    clock.start();
    command();  // returns when the export window has closed
    poll.stop();
    return done;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: window_run load DIR | export-all DIR OUT_DIR | range DIR OUT_DIR NAME START "
        "END | "
        "element DIR OUT_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3)
        return usage();
    const std::string mode = args[1].toStdString();
    const QString dir = args[2];
    set_log_sink(discard_log, nullptr);

    int code = 0;
    {
        QElapsedTimer clock;
        clock.start();
        main_window window;
        auto* files = static_cast<report_list*>(window.control(id_file_list));
        first_rows_drawn drawn(files, clock);
        window.show();
        window.load_record_dir(dir);
        event_delay_probe probe;
        const double loaded = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        double exported = -1;
        if (mode == "export-all" && args.size() >= 4) {
            set_edit(window, id_out_dir, args[3].toStdString());
            exported = run_command(probe, [&] { window.on_export_all(); });
        } else if (mode == "range" && args.size() >= 7) {
            set_edit(window, id_out_dir, args[3].toStdString());
            set_edit(window, id_self_file_name, args[4].toStdString());
            set_range(window, id_self_start_date, id_self_start_time, args[5].toStdString());
            set_range(window, id_self_end_date, id_self_end_time, args[6].toStdString());
            exported = run_command(probe, [&] { window.on_self_export(); });
        } else if (mode == "element" && args.size() >= 4) {
            set_edit(window, id_out_dir, args[3].toStdString());
            set_edit(window, id_auto_file_name, "element.mp4");
            files->selectRow(0);
            window.on_file_list_click();
            auto* elements = static_cast<report_list*>(window.control(id_element_list));
            elements->selectRow(0);
            window.on_element_list_click();
            exported = run_command(probe, [&] { window.on_auto_export(); });
        } else if (mode != "load") {
            return usage();
        }
        QApplication::processEvents();
        std::printf(
            "{\"rows\":%d,\"load_s\":%.4f,\"first_rows_drawn_s\":%.4f,\"export_s\":%.4f,"
            "\"longest_wait_ms\":%lld}\n",
            files->rowCount(), loaded, drawn.seconds(), exported,
            static_cast<long long>(probe.longest_ms()));
        code = mode == "load" || exported >= 0 ? 0 : 1;
    }
    release_application_state();
    return code;
}
