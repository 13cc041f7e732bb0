// Export window on QDialog.
#include "ui/qt/export_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "export/export_step.h"
#include "ui/qt/dialog_builder.h"
#include "ui/qt/message_box.h"
#include "ui/qt/report_list.h"

// Shows the export run and hands button presses and timer ticks to logic_, which writes back
// through the set_ methods of this window. The timers run only when logic_ has tasks to work on,
// and the rows are added in the same branch. Cancel and the close box meet in on_cancel, which
// either lets the run go on, stops it and keeps the window open, or ends the window through done.
// done stops the timers before logic_ ends the run.
export_window::export_window(QWidget* owner) : QDialog(owner) {
    const dialog_template& dialog = export_dialog_template();
    build_dialog(*this, dialog, controls_);
    // These casts are unchecked: the template must give each of these ids the matching control
    // kind. at() throws when an id is absent.
    list_ = static_cast<report_list*>(controls_.at(id_task_list));
    pause_ = static_cast<QPushButton*>(controls_.at(id_pause));
    close_ = static_cast<QPushButton*>(controls_.at(id_close));
    status_ = static_cast<QLineEdit*>(controls_.at(id_status));
    list_->set_columns(task_list_columns(), base_units_of(font()));
    connect(pause_, &QPushButton::clicked, this, [this] { on_pause(); });
    connect(close_, &QPushButton::clicked, this, [this] { on_cancel(false); });

    if (logic_.starts_timers()) {
        progress_timer_.setInterval(progress_timer_ms);
        step_timer_.setInterval(step_timer_ms);
        step_timer_.setTimerType(Qt::PreciseTimer);
        connect(&progress_timer_, &QTimer::timeout, this,
                [this] { logic_.on_timer(*this, progress_timer_id); });
        // Qt's next tick comes a whole period after a long one ends, so
        // the step timer runs at 0 ms (as soon as the window has handled
        // its events) while there is work, at 10 ms while paused or done.
        connect(&step_timer_, &QTimer::timeout, this, [this] {
            logic_.on_timer(*this, step_timer_id);
            const int next = logic_.next_step_ms();
            // Setting the interval of a running QTimer restarts it, so it is set only on a change,
            // such as from 0 to 10 ms on a pause.
            if (step_timer_.interval() != next)
                step_timer_.setInterval(next);
        });
        progress_timer_.start();
        step_timer_.start();
        // The timers are already started, but their ticks need the event loop, so no tick comes
        // before the rows are in place. The cell order matches set_progress (column 1) and
        // set_description (column 2).
        for (const task_row& row : logic_.initial_rows()) {
            list_->append_row({QString::fromStdString(row.file_name),
                               QString::fromStdString(row.progress),
                               QString::fromStdString(row.description)});
        }
    }
    center_on_screen(*this);
}

QWidget* export_window::control(int id) const {
    const auto it = controls_.find(id);
    return it != controls_.end() ? it->second : nullptr;
}

void export_window::set_progress(int row, const std::string& text) {
    list_->set_cell(row, 1, QString::fromStdString(text));
}

void export_window::set_description(int row, const std::string& text) {
    list_->set_cell(row, 2, QString::fromStdString(text));
}

void export_window::set_status(const std::string& text) {
    status_->setText(QString::fromStdString(text));
}

void export_window::set_close_caption(const std::string& text) {
    close_->setText(QString::fromStdString(text));
}

void export_window::on_pause() {
    pause_->setText(QString::fromUtf8(logic_.press_pause()));
}

// closing is true for the close box and false for the Cancel button. After a Yes, the close box
// ends the window at once, while the button leaves it open to show the result.
void export_window::on_cancel(bool closing) {
    if (logic_.press_cancel() == cancel_action::close) {
        done(export_dialog_result);
        return;
    }
    if (!logic_.answer_cancel(ask_yes_no(QString::fromUtf8(cancel_question)))) {
        pause_->setText(QString::fromUtf8(pause_caption));
        return;
    }
    if (closing || !logic_.starts_timers()) {
        done(export_dialog_result);
        return;
    }
    // Cancel stops the run and shows how it ended; "ok" closes.
    progress_timer_.stop();
    step_timer_.stop();
    pause_->setEnabled(false);
    logic_.stop(*this);
}

void export_window::done(int result) {
    // No step or refresh may run once the window is ending.
    ending_ = true;
    progress_timer_.stop();
    step_timer_.stop();
    // Comes before QDialog::done because logic_ may still write final texts through this window.
    logic_.end_dialog(*this);
    QDialog::done(result);
}

void export_window::keyPressEvent(QKeyEvent* event) {
    // Escape is swallowed here, as QDialog would otherwise reject the dialog without the question.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Enter presses the focused button, as on a dialog without default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void export_window::closeEvent(QCloseEvent* event) {
    // ending_ is set by done, so a close event that arrives while the window ends is let through
    // and does not ask again.
    if (ending_) {
        event->accept();
        return;
    }
    event->ignore();
    on_cancel(true);
}
