// List-view messages of the common controls.
#include "ui/win32/report_list.h"

#include <commctrl.h>

#include "ui/win32/text.h"

namespace report_list {

// Meant to run once per list: a second call would insert the same columns again.
void set_up(HWND list, DWORD extended_styles, std::span<const list_column> columns,
            const dialog_base_units& base) {
    // A mask of 0 applies every style given, without naming them one by one.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(extended_styles));
    int index = 0;
    for (const list_column& column : columns) {
        std::wstring text = wide_text(column.text);
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        // The structure wants a writable pointer, so the text is a local copy that lives until the
        // message returns.
        c.pszText = text.data();
        c.cx = column_width_pixels(column, base);
        c.iSubItem = index;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&c));
        ++index;
    }
}

// Returns the new row's index, or -1 when the insertion failed.
int append_row(HWND list, const std::vector<std::string>& cells) {
    std::wstring first = wide_text(cells.empty() ? std::string() : cells[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // Indexes start at 0, so the count is the next free one: with 3 rows the new row is 3.
    item.iItem = row_count(list);
    item.pszText = first.data();
    const auto row =
        static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // Insertion fills column 0 only; the other cells are set afterwards, and not at all without a
    // row.
    for (std::size_t column = 1; row >= 0 && column < cells.size(); ++column)
        set_cell(list, row, static_cast<int>(column), cells[column]);
    return row;
}

void set_cell(HWND list, int row, int column, const std::string& text) {
    std::wstring w = wide_text(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = w.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Text beyond max_chars is cut.
std::string cell(HWND list, int row, int column, int max_chars) {
    std::wstring buf(static_cast<std::size_t>(max_chars) + 1, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buf.data();
    item.cchTextMax = max_chars + 1;
    const auto n = static_cast<std::size_t>(SendMessageW(
        list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
    // Keeps the terminator's place out of the result: with max_chars 511 the buffer holds 512, and
    // a reported length of 512 or more becomes 511.
    buf.resize(n < buf.size() ? n : buf.size() - 1);
    return utf8_text(buf);
}

void clear_rows(HWND list) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
}

int row_count(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// The search starts at -1 to include row 0; the result is -1 when no row has the focus. Focus
// belongs to one row at most, while several may be selected.
int focused_row(HWND list) {
    return static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

int first_selected_row(HWND list) {
    return static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool row_checked(HWND list, int row) {
    const auto state = static_cast<UINT>(
        SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
    // The check box is a state image number held from bit 12 up: 0x1000 gives 1, unchecked, and
    // 0x2000 gives 2, checked. A row without an image, 0, counts as checked.
    return (state >> 12) != 1;
}

void set_row_checked(HWND list, int row, bool checked) {
    LVITEMW item{};
    // The mask limits the change to the check box, so selection and focus stay as they are.
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace report_list
