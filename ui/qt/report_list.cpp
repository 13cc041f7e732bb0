// Report-style list on QTableWidget.
#include "ui/qt/report_list.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

report_list::report_list(QWidget* parent) : QTableWidget(parent) {
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsClickable(false);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                check_selected_rows(selected);
            });
}

void report_list::set_columns(std::span<const list_column> columns) {
    setColumnCount(static_cast<int>(columns.size()));
    QStringList labels;
    for (const list_column& column : columns) {
        labels << QString::fromUtf8(column.text);
    }
    setHorizontalHeaderLabels(labels);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        horizontalHeader()->resizeSection(i, columns[static_cast<std::size_t>(i)].width);
    }
}

int report_list::append_row(const QStringList& cells) {
    const int row = rowCount();
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        auto* item = new QTableWidgetItem(column < cells.size() ? cells[column] : QString());
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (check_boxes_ && column == 0) {
            flags |= Qt::ItemIsUserCheckable;
            item->setCheckState(Qt::Checked);
        }
        item->setFlags(flags);
        setItem(row, column, item);
    }
    return row;
}

void report_list::set_cell(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return;
    }
    if (QTableWidgetItem* it = item(row, column)) {
        it->setText(text);
    }
}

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
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

int report_list::focused_row() const {
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

int report_list::first_selected_row() const {
    int first = -1;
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
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return box.contains(pos);
}

void report_list::mousePressEvent(QMouseEvent* event) {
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
    press_on_indicator_ = false;
}

void report_list::mouseReleaseEvent(QMouseEvent* event) {
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        emit list_clicked();
    }
}
