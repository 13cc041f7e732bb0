// Report-style list on QTableWidget.
#include "ui/qt/report_list.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

namespace {

// A report list draws the selected row whole and never a focus frame
// around one cell of it.
class no_focus_cell_delegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The option is const, so the focus flag is removed from a copy; selection and the other
        // states are drawn as usual.
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

}  // namespace

report_list::report_list(QWidget* parent) : QTableWidget(parent) {
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tab leaves the list for the next control instead of walking its cells.
    setTabKeyNavigation(false);
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted along with the list.
    setItemDelegate(new no_focus_cell_delegate(this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row gets the same height from the font: a font 16 pixels high gives rows of 20.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsClickable(false);
    // Only newly selected rows are passed on. Rows that were already selected keep their boxes as
    // they are, and deselecting a row does not uncheck it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                check_selected_rows(selected);
            });
}

// Keeps one template width per column in base_widths_, which clear_rows later indexes by column.
// Auto-sizing must be switched on beforehand for the headers to be fitted here.
void report_list::set_columns(std::span<const list_column> columns, const dialog_base_units& base) {
    setColumnCount(static_cast<int>(columns.size()));
    QStringList labels;
    base_widths_.clear();
    for (const list_column& column : columns) {
        labels << QString::fromUtf8(column.text);
        base_widths_.push_back(column_width_pixels(column, base));
    }
    setHorizontalHeaderLabels(labels);
    for (int i = 0; i < columnCount(); ++i) {
        horizontalHeader()->resizeSection(i, base_widths_[static_cast<std::size_t>(i)]);
    }
    fit_headers();
}

void report_list::clear_rows() {
    setRowCount(0);
    if (!auto_size_) {
        return;
    }
    // Widths go back to the template first and are then raised to fit the headers. A column with a
    // template width of 80 and a header needing 95, widened to 140 by a cell, ends at 95.
    for (int i = 0; i < columnCount(); ++i) {
        horizontalHeader()->resizeSection(i, base_widths_[static_cast<std::size_t>(i)]);
    }
    fit_headers();
}

void report_list::fit_headers() {
    if (!auto_size_) {
        return;
    }
    for (int i = 0; i < columnCount(); ++i) {
        const int needed = horizontalHeader()->sectionSizeHint(i);
        // Columns are only ever widened, so a template width larger than the header needs is kept.
        if (needed > columnWidth(i)) {
            setColumnWidth(i, needed);
        }
    }
}

void report_list::fit_cell(int row, int column) {
    if (!auto_size_) {
        return;
    }
    // One cell at a time, so that a load of many rows stays linear.
    QStyleOptionViewItem option;
    // Gives the option the list's own font and style settings, on which the delegate's size hint
    // depends.
    initViewItemOption(&option);
    const QModelIndex index = model()->index(row, column);
    // The grid line takes the last pixel of the column.
    const int needed =
        itemDelegateForIndex(index)->sizeHint(option, index).width() + (showGrid() ? 1 : 0);
    // A hint of 99 plus the grid line needs 100: a column of 90 grows to 100, one of 120 stays.
    if (needed > columnWidth(column)) {
        setColumnWidth(column, needed);
    }
}

int report_list::append_row(const QStringList& cells) {
    const int row = rowCount();
    // The row must exist before setItem can store anything in it.
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        // Missing cells become empty items and surplus ones are ignored, so each column of the row
        // has an item. The table owns the items once they are set.
        auto* item = new QTableWidgetItem(column < cells.size() ? cells[column] : QString());
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (check_boxes_ && column == 0) {
            flags |= Qt::ItemIsUserCheckable;
            item->setCheckState(Qt::Checked);
        }
        item->setFlags(flags);
        setItem(row, column, item);
        // Comes after setItem, because the measurement reads the cell through the model.
        fit_cell(row, column);
    }
    return row;
}

void report_list::set_cell(int row, int column, const QString& text) {
    // Positions outside the table are ignored. Otherwise only the text changes; the item's check
    // state and stored data stay.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return;
    }
    if (QTableWidgetItem* it = item(row, column)) {
        it->setText(text);
        fit_cell(row, column);
    }
}

// A missing item or a position outside the table reads as empty text.
QString report_list::cell(int row, int column) const {
    const QTableWidgetItem* it = item(row, column);
    return it != nullptr ? it->text() : QString();
}

bool report_list::row_checked(int row) const {
    const QTableWidgetItem* it = item(row, 0);
    if (it == nullptr || !(it->flags() & Qt::ItemIsUserCheckable)) {
        return true;
    }
    return it->checkState() != Qt::Unchecked;
}

void report_list::set_row_checked(int row, bool checked) {
    if (QTableWidgetItem* it = item(row, 0)) {
        // Qt draws a box for any item that has a check state, so this is for lists with check
        // boxes switched on.
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

// The focused row is the current index, which need not be selected; -1 means there is none.
int report_list::focused_row() const {
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

int report_list::first_selected_row() const {
    int first = -1;
    // The selection model does not promise row order, so the smallest is searched for: 7, 3, 5
    // gives 3. An empty selection gives -1.
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        if (first < 0 || index.row() < first) {
            first = index.row();
        }
    }
    return first;
}

void report_list::check_selected_rows(const QItemSelection& selected) {
    // A press on the box itself toggles it on release; checking the row on
    // selection as well would undo the operator's click at once.
    if (!check_boxes_ || press_on_indicator_) {
        return;
    }
    for (const QModelIndex& index : selected.indexes()) {
        // The selection lists every cell of a row; taking column 0 alone handles each row once.
        if (index.column() == 0) {
            set_row_checked(index.row(), true);
        }
    }
}

bool report_list::on_check_indicator(const QPoint& pos) {
    const QModelIndex index = indexAt(pos);
    if (!check_boxes_ || !index.isValid() || index.column() != 0) {
        return false;
    }
    // Rebuilds the layout the cell is drawn with and asks the style where the box lies. The check
    // indicator feature has to be set by hand, since the view's general option knows nothing of
    // the single item.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return box.contains(pos);
}

void report_list::mousePressEvent(QMouseEvent* event) {
    // Set before the base class runs, because that call changes the selection and so reaches
    // check_selected_rows while still inside it.
    press_on_indicator_ = event->button() == Qt::LeftButton && on_check_indicator(event->pos());
    pressed_ = event->button() == Qt::LeftButton;
    QTableWidget::mousePressEvent(event);
    // The item view leaves a press on the box to the box alone; the row
    // still becomes the focused one, since the click is a click on the row.
    const QModelIndex index = indexAt(event->pos());
    if (press_on_indicator_ && index.isValid() && currentIndex().row() != index.row()) {
        selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Reset only after the row has been made current, so that this selection does not check the
    // row either. Later selections by keyboard or by code check rows again.
    press_on_indicator_ = false;
}

void report_list::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first, so a click on the box has already toggled it when list_clicked is
    // emitted. A release without a recorded left press emits nothing.
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        emit list_clicked();
    }
}
