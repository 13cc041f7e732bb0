// Digits-only-when-typed edit.
#include "ui/qt/digit_edit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

bool refuses_typed_text(const QString& text) {
    for (const QChar c : text) {
        if (c.isPrint() && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            return true;
        }
    }
    return false;
}

void digit_edit::keyPressEvent(QKeyEvent* event) {
    // Shortcuts (paste, undo, select all) arrive with a control text or none.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (!shortcut && refuses_typed_text(event->text())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void digit_edit::inputMethodEvent(QInputMethodEvent* event) {
    // Text composed by an input method is typed text as well.
    if (refuses_typed_text(event->commitString())) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}
