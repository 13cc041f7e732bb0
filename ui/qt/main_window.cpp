// Main window on QDialog.
#include "ui/qt/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/qt/dialog_builder.h"
#include "ui/qt/export_window.h"
#include "ui/qt/group_frame.h"
#include "ui/qt/message_box.h"
#include "ui/qt/report_list.h"

namespace {

// Both limits are applied through limited_text when a command reads the text; nothing here limits
// what the edits themselves hold.
constexpr int path_chars = 1023;  // output directory and file name
constexpr int date_chars = 511;   // a date or time edit, a list cell
constexpr int file_name_role = Qt::UserRole;

// Paths keep the bytes the file system gave, even those that are not text.
std::string path_bytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

}  // namespace

// The dialog title also selects the start directory, so each browser is looked up by its own
// title. Cancelling gives an empty string, which is what the callers of chooser_ test for.
QString browse_for_folder(const QString& title) {
    const QString start =
        QString::fromStdString(browser_start_dir(title.toUtf8().toStdString().c_str()));
    return QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
}

main_window::main_window(QWidget* parent) : QDialog(parent), chooser_(browse_for_folder) {
    // This has to run first: it fills controls_, from which every pointer and connection below is
    // taken. A missing id makes at() throw, but the casts are unchecked, so the template must give
    // each id the expected widget class.
    build_dialog(*this, main_dialog_template(), controls_);
    files_ = static_cast<report_list*>(controls_.at(id_file_list));
    elements_ = static_cast<report_list*>(controls_.at(id_element_list));
    range_label_ = static_cast<QLabel*>(controls_.at(id_auto_range_label));
    static_cast<group_frame*>(controls_.at(id_self_export_group))
        ->set_title(QString::fromStdString(self_export_caption()));
    const dialog_base_units base = base_units_of(font());
    // Both switches go before set_columns, which fits the columns to their headers only if
    // auto-sizing is already on.
    files_->set_check_boxes(true);
    files_->set_auto_size_columns(true);
    files_->set_columns(file_list_columns(), base);
    elements_->set_columns(element_list_columns(), base);

    connect(files_, &report_list::list_clicked, this, [this] { on_file_list_click(); });
    connect(elements_, &report_list::list_clicked, this, [this] { on_element_list_click(); });
    const std::pair<int, void (main_window::*)()> commands[] = {
        {id_open_record_dir, &main_window::on_open_record_dir},
        {id_choose_out_dir, &main_window::on_choose_out_dir},
        {id_auto_export, &main_window::on_auto_export},
        {id_self_export, &main_window::on_self_export},
        {id_export_all, &main_window::on_export_all},
    };
    for (const auto& [id, handler] : commands) {
        // The handler is captured by value because the commands array ends with the constructor,
        // while the connection lives on.
        connect(static_cast<QPushButton*>(controls_.at(id)), &QPushButton::clicked, this,
                [this, handler = handler] { (this->*handler)(); });
    }
    center_on_screen(*this);
}

// An unknown id gives null here, whereas edit() throws for one.
QWidget* main_window::control(int id) const {
    const auto it = controls_.find(id);
    return it != controls_.end() ? it->second : nullptr;
}

QLineEdit* main_window::edit(int id) const {
    return static_cast<QLineEdit*>(controls_.at(id));
}

QString main_window::edit_text(int id, int max_chars) const {
    return limited_text(edit(id)->text(), max_chars);
}

void main_window::clear_rows() {
    files_->clear_rows();
}

void main_window::add_row(const catalog_row& row) {
    // append_row starts the row checked; the catalogue's own flag is applied last and replaces
    // that.
    const int index = files_->append_row(
        {QString::fromStdString(row.file_name), QString::fromStdString(row.total_start),
         QString::fromStdString(row.total_end), QString::fromStdString(row.gop)});
    // The catalogue is searched by the name's own bytes, which need not be
    // valid text.
    files_->item(index, 0)->setData(file_name_role, QByteArray::fromStdString(row.file_name));
    files_->set_row_checked(index, row.checked);
}

// The window is drawn (and, before the event loop runs, first shown) with
// the rows so far; the operator's input waits until the load is done.
void main_window::show_rows_so_far() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The widget's class decides how it is emptied. An unknown id gives a null widget, which fails
// every cast, so it is ignored just like a control of another class.
void main_window::clear_control(int id) {
    QWidget* widget = control(id);
    if (auto* view = qobject_cast<report_list*>(widget)) {
        view->clear_rows();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->clear();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->clear();
    }
}

// The element list is emptied even when no file row is focused, but the automatic range edits are
// cleared only when there is one. The edits of the self export group are left alone.
void main_window::on_file_list_click() {
    elements_->clear_rows();
    // Several rows can be selected at once; the elements shown are those of the focused row.
    const int row = files_->focused_row();
    if (row < 0) {
        return;
    }
    for (const int id :
         {id_auto_start_date, id_auto_start_time, id_auto_end_date, id_auto_end_time}) {
        edit(id)->clear();
    }
    // The lookup uses the bytes stored by add_row, not the cell text, which may have lost bytes
    // that are not valid text.
    const std::string name = files_->item(row, 0)->data(file_name_role).toByteArray().toStdString();
    for (const element_row& element : element_rows_for_file(name)) {
        elements_->append_row(
            {QString::fromStdString(element.start), QString::fromStdString(element.end),
             QString::fromStdString(element.duration), QString::fromStdString(element.flag)});
    }
}

void main_window::on_element_list_click() {
    // With several elements selected, the topmost one fills the edits: rows 4 and 2 give row 2.
    // With none selected the edits keep their contents.
    const int row = elements_->first_selected_row();
    if (row < 0) {
        return;
    }
    const auto cell = [this, row](int column) {
        return limited_text(elements_->cell(row, column), date_chars).toStdString();
    };
    const auto_export_fill fill = fill_from_element(cell(0), cell(1));
    edit(id_auto_start_date)->setText(QString::fromStdString(fill.start_date));
    edit(id_auto_start_time)->setText(QString::fromStdString(fill.start_time));
    edit(id_auto_end_date)->setText(QString::fromStdString(fill.end_date));
    edit(id_auto_end_time)->setText(QString::fromStdString(fill.end_time));
    range_label_->setText(QString::fromStdString(fill.range_label));
}

void main_window::on_open_record_dir() {
    const QString dir = chooser_(QString::fromUtf8(record_dir_title));
    if (!dir.isEmpty()) {
        load_record_dir(dir);
    }
}

void main_window::load_record_dir(const QString& dir) {
    // The window passes itself as the view, so the load can add rows and redraw through the
    // overrides above before this call returns. Notes are shown only afterwards.
    const std::string notes = open_record_dir(std::filesystem::path(path_bytes(dir)), this);
    if (!notes.empty())
        show_warning(QString::fromStdString(notes));
}

void main_window::on_choose_out_dir() {
    const QString dir = chooser_(QString::fromUtf8(out_dir_title));
    if (!dir.isEmpty()) {
        // The export commands read the directory back from this edit when they run, so the edit,
        // not the remembered value, decides where the output goes.
        edit(id_out_dir)->setText(dir);
        remember_out_dir(path_bytes(dir));
    }
}

range_edits main_window::read_range_edits(int file_name, int start_date, int start_time,
                                          int end_date, int end_time) const {
    // The values must stay in the order of range_edits: file name, start date, start time, end
    // date, end time. The file name is in file system encoding, the dates and times in UTF-8.
    return {path_bytes(edit_text(file_name, path_chars)),
            edit_text(start_date, date_chars).toStdString(),
            edit_text(start_time, date_chars).toStdString(),
            edit_text(end_date, date_chars).toStdString(),
            edit_text(end_time, date_chars).toStdString()};
}

// Both range commands end here. A message from run_range_export stops the command before any
// question is asked; an empty one leads on to confirm_replace, and the export window opens only if
// that returns true.
void main_window::run_range_command(const range_edits& edits) {
    const std::string message =
        run_range_export(path_bytes(edit_text(id_out_dir, path_chars)), edits);
    if (!message.empty()) {
        show_warning(QString::fromStdString(message));
        return;
    }
    const auto ask = [](const std::string& question) {
        return ask_yes_no(QString::fromStdString(question));
    };
    if (confirm_replace(ask))
        open_export_window();
}

void main_window::on_auto_export() {
    run_range_command(read_range_edits(id_auto_file_name, id_auto_start_date, id_auto_start_time,
                                       id_auto_end_date, id_auto_end_time));
}

void main_window::on_self_export() {
    run_range_command(read_range_edits(id_self_file_name, id_self_start_date, id_self_start_time,
                                       id_self_end_date, id_self_end_time));
}

void main_window::on_export_all() {
    std::vector<bool> checked;
    // One flag is pushed per row, in row order, so flag i belongs to row i of the file list.
    // Unchecked rows are passed as false, not left out.
    for (int row = 0; row < files_->rowCount(); ++row) {
        checked.push_back(files_->row_checked(row));
    }
    const std::string message =
        run_export_all(path_bytes(edit_text(id_out_dir, path_chars)), checked);
    if (!message.empty()) {
        show_warning(QString::fromStdString(message));
        return;
    }
    open_export_window();
}

void main_window::open_export_window() {
    export_window window(this);
    // exec() runs its own event loop, so the calling command does not return until the export
    // window has closed. The window can therefore live on the stack.
    window.exec();
}

void main_window::keyPressEvent(QKeyEvent* event) {
    // QDialog would let Enter press a default button from any edit. Here it clicks only a button
    // that has the focus and is otherwise swallowed. Escape still reaches QDialog, which calls
    // reject() and so closes the window.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The base class answers a close event by calling reject(), which this window turns back into
// close(); accepting the event directly avoids that loop.
void main_window::closeEvent(QCloseEvent* event) {
    // Closing never asks, even with tasks in the list; program end clears them.
    event->accept();
}
