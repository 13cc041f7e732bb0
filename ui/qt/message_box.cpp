// Owner-less warning boxes.
#include "ui/qt/message_box.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>

#include "ui/main_window_logic.h"

namespace {

// A question that only its buttons answer: Escape and the close box, which
// the box would otherwise take for No, do nothing.
class button_only_box : public QMessageBox {
  public:
    button_only_box(const QString& text, StandardButtons buttons)
        : QMessageBox(QMessageBox::Warning, QString::fromUtf8(message_caption), text, buttons) {
        // A title bar without a close box.
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    // A button's answer ends the box without a close event.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

void show_warning(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(message_caption), text,
                    QMessageBox::Ok);
    box.exec();
}

bool ask_yes_no(const QString& text) {
    button_only_box box(text, QMessageBox::Yes | QMessageBox::No);
    return box.exec() != QMessageBox::No;
}
