// Shared by the window tests: record directories made by the maker from the
// ffmpeg streams, a scratch directory per test, and watchers that find the
// real modal windows (message boxes, the export window) and act on them.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/record_catalog.h"
#include "common/log.h"
#include "export/export_task.h"
#include "tools/maker/record_maker.h"
#include "ui/dialog_templates.h"
#include "ui/main_window_logic.h"
#include "ui/qt/export_window.h"
#include "ui/qt/main_window.h"
#include "ui/qt/report_list.h"

namespace ui_test {

inline std::filesystem::path media_file(const char* name) {
    const char* dir = std::getenv("REC2MP4_MEDIA_DIR");
    if (dir == nullptr) {
        return {};
    }
    const std::filesystem::path path = std::filesystem::path(dir) / name;
    return std::filesystem::exists(path) ? path : std::filesystem::path();
}

// A fresh directory under the system's temp directory, unique to this
// process so that test runs of several build trees do not meet.
inline std::filesystem::path scratch_dir(const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("rec2mp4_ui_" + std::to_string(QCoreApplication::applicationPid()) + "_" + name);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// Removes every scratch directory of this process.
inline void remove_scratch_dirs() {
    const std::string prefix =
        "rec2mp4_ui_" + std::to_string(QCoreApplication::applicationPid()) + "_";
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
}

// H.264 with AAC, repeat x 4 s from start_pts, gops_per_file GOPs per file.
inline bool make_record_dir(const std::filesystem::path& dir, int repeat, int gops_per_file,
                            uint64_t start_pts, std::vector<made_file>& files) {
    maker_options options;
    options.out_dir = dir;
    options.video = media_file("h264_baseline.h264");
    options.audio = media_file("aac.adts");
    options.repeat = repeat;
    options.gops_per_file = gops_per_file;
    options.start_pts = start_pts;
    options.gap_ms = 5000;
    std::string error;
    return !options.video.empty() && make_records(options, files, error);
}

inline void reset_state() {
    release_application_state();
}

// The start of each window test executable: windows closing never quit the
// application, and log lines are dropped. False when the streams are missing.
inline bool start_window_tests() {
    QApplication::setQuitOnLastWindowClosed(false);
    set_log_sink(discard_log, nullptr);
    return !media_file("h264_baseline.h264").empty();
}

// A scratch directory of record files made by make_record_dir from start
// 1638928696000; false when they could not be made.
inline bool make_scratch_records(const std::string& name, int repeat, int gops_per_file,
                                 std::filesystem::path& dir, std::vector<made_file>& files) {
    dir = scratch_dir(name);
    return make_record_dir(dir, repeat, gops_per_file, 1638928696000, files);
}

// The end of each window test executable: the default log sink back and the
// scratch directories gone.
inline void finish_window_tests() {
    set_log_sink(nullptr, nullptr);
    remove_scratch_dirs();
}

// Polls every 10 ms for the topmost modal window and hands it to the action
// once it is of type T; the watcher stops with its first hit or when it is
// destroyed. The window is closed afterwards if the action left it open,
// so that a failing check never leaves a test waiting on a modal loop.
template <class T>
class modal_watch {
  public:
    explicit modal_watch(std::function<void(T*)> action) : action_(std::move(action)) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(10);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
        timer_->start();
    }
    ~modal_watch() { timer_->stop(); }
    modal_watch(const modal_watch&) = delete;
    modal_watch& operator=(const modal_watch&) = delete;

    bool fired() const { return fired_; }

  private:
    void poll() {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (window == nullptr || fired_) {
            return;
        }
        fired_ = true;
        timer_->stop();
        QPointer<T> guard(window);
        action_(window);
        if (guard && guard->isVisible()) {
            close_left_open(guard);
        }
    }

    // Closing the window may itself ask a question (the export window does):
    // questions are answered until the window is gone.
    static void close_left_open(QPointer<T> window) {
        auto* sweep = new QTimer();
        sweep->setInterval(10);
        QObject::connect(sweep, &QTimer::timeout, [sweep, window] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->done(QMessageBox::Yes);
            } else if (window && window->isVisible()) {
                window->done(0);
            } else {
                sweep->stop();
                sweep->deleteLater();
            }
        });
        sweep->start();
    }

    std::function<void(T*)> action_;
    std::unique_ptr<QTimer> timer_;
    bool fired_ = false;
};

// What a message box showed.
struct shown_message {
    bool shown = false;
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool has_owner = false;
};

inline shown_message read_message(QMessageBox* box) {
    return {true,
            box->text(),
            box->windowTitle(),
            box->icon(),
            box->standardButtons(),
            box->parentWidget() != nullptr};
}

// Answers the next message box with button, recording what it showed.
class message_answer {
  public:
    explicit message_answer(QMessageBox::StandardButton button)
        : watch_([this, button](QMessageBox* box) {
              message_ = read_message(box);
              if (before_answer) {
                  before_answer(box);
              }
              box->button(button)->click();
          }) {}
    const shown_message& message() const { return message_; }
    // Runs inside the box's own loop, before the answer.
    std::function<void(QMessageBox*)> before_answer;

  private:
    shown_message message_;
    modal_watch<QMessageBox> watch_;
};

inline QLineEdit* line_edit(QWidget* window, int id) {
    return window->findChild<QLineEdit*>(QString::number(id));
}
inline QPushButton* button(QWidget* window, int id) {
    return window->findChild<QPushButton*>(QString::number(id));
}
inline report_list* list(QWidget* window, int id) {
    return window->findChild<report_list*>(QString::number(id));
}

inline void click_row(report_list* view, int row, int column = 1) {
    const QRect rect = view->visualRect(view->model()->index(row, column));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// A click on the check box of a row's first cell.
inline void click_check_box(report_list* view, int row) {
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    const int box = view->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(rect.left() + margin + box / 2, rect.center().y()));
}

inline int row_of(report_list* view, const QString& first_cell) {
    for (int row = 0; row < view->rowCount(); ++row) {
        if (view->cell(row, 0) == first_cell) {
            return row;
        }
    }
    return -1;
}

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace ui_test
