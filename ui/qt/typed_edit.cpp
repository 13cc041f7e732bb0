// Edits that filter typed characters by their template style.
#include "ui/qt/typed_edit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include "ui/dialog_templates.h"

bool typed_edit::refuses(const QString& text) const {
    for (const char32_t c : text.toUcs4()) {
        if (!accepts_typed_char(style_, c)) {
            return true;
        }
    }
    return false;
}

void typed_edit::keyPressEvent(QKeyEvent* event) {
    // Shortcuts (paste, undo, select all) arrive with a control text or none.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (!shortcut && refuses(event->text())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void typed_edit::inputMethodEvent(QInputMethodEvent* event) {
    // Text composed by an input method is typed text as well.
    if (refuses(event->commitString())) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}
