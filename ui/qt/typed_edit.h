// An edit that refuses typed characters its style does not take (the date
// and time halves of a range) but keeps text that is pasted or set by the
// window unchanged.
#pragma once

#include <QLineEdit>

#include <cstdint>

class typed_edit : public QLineEdit {
    Q_OBJECT

  public:
    explicit typed_edit(uint32_t style, QWidget* parent = nullptr)
        : QLineEdit(parent), style_(style) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

  private:
    // True when typed text holds a character the style refuses.
    bool refuses(const QString& text) const;

    uint32_t style_;
};
