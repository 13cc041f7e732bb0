// A group box drawn as the dialog manager draws one: an etched frame whose
// top line runs through the middle of the caption, the caption set into it
// on the dialog's background. It only frames; it takes no input.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class group_frame : public QWidget {
    Q_OBJECT

  public:
    explicit group_frame(const QString& caption, QWidget* parent = nullptr);

    QString title() const { return caption_; }
    void set_title(const QString& caption);
    // In the frame's own coordinates: the etched rectangle (its top edge is
    // the frame's top line) and where the caption text is drawn.
    QRect frame_rect() const;
    QRect caption_rect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString caption_;
};
