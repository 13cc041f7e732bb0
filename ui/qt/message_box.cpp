// Owner-less warning boxes.
#include "ui/qt/message_box.h"

#include <QMessageBox>

#include "ui/main_window_logic.h"

void show_warning(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(message_caption), text,
                    QMessageBox::Ok);
    box.exec();
}

bool ask_yes_no(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(message_caption), text,
                    QMessageBox::Yes | QMessageBox::No);
    return box.exec() != QMessageBox::No;
}
