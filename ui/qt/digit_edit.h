// An edit that refuses typed characters other than digits but keeps text
// that is pasted or set by the window unchanged.
#pragma once

#include <QLineEdit>

class digit_edit : public QLineEdit {
    Q_OBJECT

  public:
    explicit digit_edit(QWidget* parent = nullptr) : QLineEdit(parent) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
};

// True when a key's text is typed input that holds a character other
// than a decimal digit (control texts such as a paste shortcut are not).
bool refuses_typed_text(const QString& text);
