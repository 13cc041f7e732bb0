// A report-style list: columns with pixel widths, grid lines, full-row
// selection, optional check boxes that a selected row sets on itself,
// optional columns that widen to their content, and a click signal for
// every left click inside the list. The list is one tab stop and draws no
// focus cell.
#pragma once

#include <QStringList>
#include <QTableWidget>

#include <span>
#include <vector>

#include "ui/dialog_templates.h"

class report_list : public QTableWidget {
    Q_OBJECT

  public:
    explicit report_list(QWidget* parent = nullptr);

    // The template's columns, their widths scaled for a font of base units base.
    void set_columns(std::span<const list_column> columns, const dialog_base_units& base);
    // Check boxes in the first column; a row checks itself when selected.
    void set_check_boxes(bool on) { check_boxes_ = on; }
    // Columns widen to hold their header and every cell; emptying the list
    // gives them back their template widths.
    void set_auto_size_columns(bool on) { auto_size_ = on; }

    // Appends a row (checked when the list has check boxes); returns its index.
    int append_row(const QStringList& cells);
    void clear_rows();
    void set_cell(int row, int column, const QString& text);
    QString cell(int row, int column) const;
    // Unchecked only when the box is cleared; rows without a box count as checked.
    bool row_checked(int row) const;
    void set_row_checked(int row, bool checked);
    int focused_row() const;
    int first_selected_row() const;

  signals:
    // A left click anywhere in the list, as the list reports clicks to its
    // dialog; the focused and selected rows are already updated.
    void list_clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void check_selected_rows(const QItemSelection& selected);
    bool on_check_indicator(const QPoint& pos);
    // Widens column to what the cell at row needs, when auto-sizing.
    void fit_cell(int row, int column);
    void fit_headers();

    std::vector<int> base_widths_;
    bool check_boxes_ = false;
    bool auto_size_ = false;
    bool pressed_ = false;
    bool press_on_indicator_ = false;
};
