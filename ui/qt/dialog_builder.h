// Builds a QDialog from a dialog template: fixed size from dialog units,
// no minimise or maximise box, one widget per control named by its id.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

#include <map>

#include "ui/dialog_templates.h"

// The font that stands in for the template's dialog font.
QFont dialog_font(const dialog_template& dialog);
dialog_base_units base_units_of(const QFont& font);

// Creates the controls of dialog on it and sizes it; controls[id] is the
// widget of each control that has an id (objectName = the id as text).
void build_dialog(QDialog& window, const dialog_template& dialog,
                  std::map<int, QWidget*>& controls);

// Centres a top-level window on its screen.
void center_on_screen(QWidget& window);

// The template's text limits: edits are read as at most this many characters.
QString limited_text(const QString& text, int max_chars);
