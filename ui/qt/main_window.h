// The main window (dialog 101): file list, time-element list, the output
// directory and the three export commands; the catalogue load's view.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <map>

#include "catalog/record_catalog.h"
#include "ui/main_window_logic.h"

class QLineEdit;
class QLabel;
class report_list;

// Asks the operator for a directory; an empty result means cancelled.
using folder_chooser = std::function<QString(const QString& title)>;

class main_window : public QDialog, public record_dir_view {
    Q_OBJECT

  public:
    explicit main_window(QWidget* parent = nullptr);

    void clear_rows() override;
    void add_row(const catalog_row& row) override;
    void clear_control(int id) override;
    void show_rows_so_far() override;

    // The commands and notifications of the dialog.
    void on_file_list_click();
    void on_element_list_click();
    void on_open_record_dir();
    void on_choose_out_dir();
    void on_auto_export();
    void on_self_export();
    void on_export_all();
    // What the folder browser of "Open Record Dir..." feeds.
    void load_record_dir(const QString& dir);

    // Replaces the folder browser (scripted runs and tests).
    void set_folder_chooser(folder_chooser chooser) { chooser_ = std::move(chooser); }
    QWidget* control(int id) const;

    void reject() override { close(); }  // Escape closes the window

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QLineEdit* edit(int id) const;
    QString edit_text(int id, int max_chars) const;
    range_edits read_range_edits(int file_name, int start_date, int start_time, int end_date,
                                 int end_time) const;
    void run_range_command(const range_edits& edits);
    void open_export_window();

    std::map<int, QWidget*> controls_;
    report_list* files_ = nullptr;
    report_list* elements_ = nullptr;
    QLabel* range_label_ = nullptr;
    folder_chooser chooser_;
};

// The folder browser: a directory chooser with the given title.
QString browse_for_folder(const QString& title);
