// The export window (dialog 103): one row per task, the two timers on the
// window logic (each tick of timer 3 works through GOPs for a budget of
// time), Pause/Start and Cancel; it is the export logic's view.
#pragma once

#include <QDialog>
#include <QTimer>

#include <map>

#include "export/task_list.h"
#include "ui/export_window_logic.h"

class QLineEdit;
class QPushButton;
class report_list;

class export_window : public QDialog, public export_view {
    Q_OBJECT

  public:
    explicit export_window(QWidget* owner = nullptr);

    void set_progress(int row, const std::string& text) override;
    void set_description(int row, const std::string& text) override;
    void set_status(const std::string& text) override;
    void set_close_caption(const std::string& text) override;

    void on_pause();
    // Cancel (closing false) or the close box.
    void on_cancel(bool closing);
    void done(int result) override;
    void reject() override {}  // Escape changes nothing

    QWidget* control(int id) const;
    bool timers_active() const { return progress_timer_.isActive() || step_timer_.isActive(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    export_window_logic logic_;
    std::map<int, QWidget*> controls_;
    report_list* list_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* close_ = nullptr;
    QLineEdit* status_ = nullptr;
    QTimer progress_timer_;
    QTimer step_timer_;
    bool ending_ = false;
};
