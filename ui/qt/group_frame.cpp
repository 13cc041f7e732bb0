// Group boxes with the caption in the frame line.
#include "ui/qt/group_frame.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int caption_inset = 8;  // from the frame's left edge to the caption
constexpr int caption_gap = 1;    // background kept clear on both sides of it

}  // namespace

group_frame::group_frame(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void group_frame::set_title(const QString& caption) {
    caption_ = caption;
    update();
}

QRect group_frame::frame_rect() const {
    // The etched line is two pixels deep; its upper pixel lies on the
    // caption's middle.
    const int top = fontMetrics().height() / 2 - 1;
    return QRect(0, top, width(), height() - top);
}

QRect group_frame::caption_rect() const {
    const QFontMetrics metrics = fontMetrics();
    const int text_width = metrics.horizontalAdvance(caption_);
    const int room = width() - 2 * caption_inset;
    return QRect(caption_inset, 0, text_width < room ? text_width : room, metrics.height());
}

void group_frame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect frame = frame_rect();
    // Etched: a shadow rectangle with a light one one pixel right and down.
    const QRect outer = frame.adjusted(0, 0, -2, -2);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(outer);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(outer.translated(1, 1));
    if (caption_.isEmpty()) {
        return;
    }
    const QRect text = caption_rect();
    painter.fillRect(text.adjusted(-caption_gap, 0, caption_gap, 0),
                     palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption_);
}
