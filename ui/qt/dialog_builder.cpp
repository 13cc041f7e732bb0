// Widgets from dialog templates.
#include "ui/qt/dialog_builder.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <vector>

#include "ui/qt/group_frame.h"
#include "ui/qt/report_list.h"
#include "ui/qt/typed_edit.h"

namespace {

// The template's face where it exists, else faces with its metrics: an
// average width of 6 pixels at 8 points, against 7 for the common sans
// faces, which would make the main window wider than a 1366 pixel screen.
const QStringList dialog_faces = {"MS Shell Dlg", "Microsoft Sans Serif", "Liberation Sans",
                                  "Arimo", "Arial"};

// Makes the widget for one template control as a child of parent, which owns it from then on.
// Position, object name and the entry in the controls map are left to build_dialog. A new
// control_kind needs a case here, because build_dialog uses the result at once.
QWidget* make_control(const control_template& control, QWidget* parent) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
        case control_kind::list_view:
            return new report_list(parent);
        case control_kind::group_box:
            return new group_frame(text, parent);
        case control_kind::static_text: {
            auto* label = new QLabel(text, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case control_kind::edit: {
            constexpr uint32_t typing = style_date_typing | style_time_typing;
            // Either typing bit is enough for a typed_edit, which gets the whole style to tell
            // date from time. With neither bit the edit is a plain QLineEdit.
            QLineEdit* edit = (control.style & typing) != 0 ? new typed_edit(control.style, parent)
                                                            : new QLineEdit(parent);
            if ((control.style & style_read_only) != 0) {
                // A read-only edit shows the dialog's background, not the
                // colour of text the operator may change.
                edit->setReadOnly(true);
                // Works on a copy and changes the Base role alone, so the text and the other
                // colours stay as the edit had them.
                QPalette palette = edit->palette();
                palette.setColor(QPalette::Base, palette.color(QPalette::Window));
                edit->setPalette(palette);
            }
            edit->setFrame((control.style & style_border) != 0);
            edit->setText(text);
            return edit;
        }
        case control_kind::push_button: {
            auto* button = new QPushButton(text, parent);
            // No default push button: Enter in an edit presses nothing.
            button->setAutoDefault(false);
            button->setDefault(false);
            return button;
        }
    }
    return nullptr;
}

}  // namespace

QFont dialog_font(const dialog_template& dialog) {
    QFont font;
    QStringList faces = dialog_faces;
    // Removing the template's face before putting it in front keeps it from being listed twice.
    // For "Arial" the order becomes Arial, MS Shell Dlg, Microsoft Sans Serif, Liberation Sans,
    // Arimo.
    faces.removeAll(QString::fromUtf8(dialog.font_face));
    faces.prepend(QString::fromUtf8(dialog.font_face));
    font.setFamilies(faces);
    font.setPointSize(dialog.font_points);
    return font;
}

dialog_base_units base_units_of(const QFont& font) {
    const QFontMetrics metrics(font);
    return {average_char_width(metrics.horizontalAdvance(QString::fromLatin1(base_unit_letters()))),
            metrics.height()};
}

// Sets the font first, then measures it, then places the controls in template order. The map is
// added to, not cleared, and if an id occurs twice the later widget takes the entry. Controls with
// no_id get a widget but can't be found through the map.
void build_dialog(QDialog& window, const dialog_template& dialog,
                  std::map<int, QWidget*>& controls) {
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint);
    window.setWindowTitle(QString::fromUtf8(dialog.caption));
    window.setFont(dialog_font(dialog));
    // Must follow setFont: dialog units are scaled by the measured font, so a font set later would
    // leave the controls and the window at the wrong size.
    const dialog_base_units base = base_units_of(window.font());

    std::vector<QWidget*> frames;
    for (const control_template& control : dialog.controls) {
        QWidget* widget = make_control(control, &window);
        const pixel_rect r = control_rect(control, base);
        widget->setGeometry(r.x, r.y, r.w, r.h);
        if (control.kind == control_kind::group_box) {
            frames.push_back(widget);
        }
        if (control.id != no_id) {
            widget->setObjectName(QString::number(control.id));
            controls[control.id] = widget;
        }
    }
    // Frames are drawn behind the controls they surround and must not take
    // their clicks.
    for (QWidget* frame : frames) {
        // Done after the loop because a newly made child is stacked above its earlier siblings.
        frame->lower();
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    window.setFixedSize(dialog_x_to_pixels(dialog.w, base), dialog_y_to_pixels(dialog.h, base));
}

void center_on_screen(QWidget& window) {
    const QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // Both centres are whole pixels. For an area of 1366 x 728 at the origin and a window of 400 x
    // 300 they are (682, 363) and (199, 149), so the window goes to (483, 214).
    window.move(area.center() - window.rect().center());
}

QString limited_text(const QString& text, int max_chars) {
    // A text shorter than the limit comes back whole. The count is in UTF-16 units, so a character
    // outside the basic plane takes two.
    return text.left(max_chars);
}
