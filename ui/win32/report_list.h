// A report-style list view (SysListView32) reached by its window handle:
// extended styles, columns, rows of texts, check boxes, focus and selection.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "ui/dialog_templates.h"

namespace report_list {

// Extended styles and columns, their widths scaled to the dialog font.
void set_up(HWND list, DWORD extended_styles, std::span<const list_column> columns,
            const dialog_base_units& base);
// Appends a row; returns its index.
int append_row(HWND list, const std::vector<std::string>& cells);
void set_cell(HWND list, int row, int column, const std::string& text);
// The cell's text, read as at most max_chars characters.
std::string cell(HWND list, int row, int column, int max_chars);
void clear_rows(HWND list);
int row_count(HWND list);
int focused_row(HWND list);
int first_selected_row(HWND list);
// The row's state image: 1 is a cleared check box; any other image,
// checked or none, counts as checked.
bool row_checked(HWND list, int row);
void set_row_checked(HWND list, int row, bool checked);

}  // namespace report_list
