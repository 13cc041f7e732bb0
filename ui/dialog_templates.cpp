// Dialog templates 101 and 103, their list columns, and dialog-unit geometry.
#include "ui/dialog_templates.h"

namespace {

// Group boxes and labels carry style_none instead, so only the lists, edits and buttons are tab
// stops.
constexpr uint32_t list_style = style_border | style_tab_stop;
// The typing bit makes accepts_typed_char take only digits, '-' and control characters:
// "2024-05-01" can be typed, a colon or a letter cannot.
constexpr uint32_t date_edit =
    style_date_typing | style_auto_hscroll | style_border | style_tab_stop;
constexpr uint32_t time_edit =
    style_time_typing | style_auto_hscroll | style_border | style_tab_stop;
// Without a typing bit every character is accepted. The out dir and status edits add
// style_read_only to this set.
constexpr uint32_t text_edit = style_auto_hscroll | style_border | style_tab_stop;
constexpr uint32_t button = style_tab_stop;

using k = control_kind;

// clang-format off
constexpr control_template main_controls[] = {
    // id                   kind            text                   x    y    w    h   style
    {id_file_list,         k::list_view,   "",                      7,  26, 351, 368, list_style},
    {id_element_list,      k::list_view,   "",                    376,  19, 464, 259, list_style},
    {no_id,                k::group_box,   "Detail info",         370,   7, 470, 275, style_none},
    {no_id,                k::group_box,   "auto export",         369, 306, 471,  27, style_none},
    {no_id,                k::static_text, "start date:",         377, 317,  40,  13, style_none},
    {id_self_export_group, k::group_box,   "self export",         369, 336, 471,  30, style_none},
    {id_auto_start_date,   k::edit,        "",                    415, 317,  45,  12, date_edit},
    {id_auto_start_time,   k::edit,        "",                    460, 317,  45,  12, time_edit},
    {no_id,                k::static_text, "end date:",           511, 317,  34,  13, style_none},
    {id_auto_end_date,     k::edit,        "",                    547, 317,  45,  12, date_edit},
    {id_auto_end_time,     k::edit,        "",                    592, 317,  45,  12, time_edit},
    {id_auto_export,       k::push_button, "export...",           799, 317,  35,  13, button},
    {no_id,                k::static_text, "start date:",         375, 350,  40,  13, style_none},
    {id_self_start_date,   k::edit,        "",                    415, 350,  45,  12, date_edit},
    {id_self_start_time,   k::edit,        "",                    460, 350,  45,  12, time_edit},
    {no_id,                k::static_text, "end date:",           511, 350,  36,  13, style_none},
    {id_self_end_date,     k::edit,        "",                    547, 350,  45,  12, date_edit},
    {id_self_end_time,     k::edit,        "",                    592, 350,  45,  12, time_edit},
    {id_self_export,       k::push_button, "export...",           799, 350,  35,  13, button},
    {id_open_record_dir,   k::push_button, "Open Record Dir...",    7,   7,  63,  16, button},
    {id_auto_range_label,  k::static_text, "",                    762, 317,  32,  11, style_none},
    {id_self_range_label,  k::static_text, "",                    762, 350,  32,  11, style_none},
    {id_auto_file_name,    k::edit,        "",                    679, 317,  79,  13, text_edit},
    {no_id,                k::static_text, "filename:",           646, 319,  32,  11, style_none},
    {no_id,                k::static_text, "filename:",           646, 352,  34,  11, style_none},
    {id_self_file_name,    k::edit,        "",                    679, 350,  79,  13, text_edit},
    {no_id,                k::static_text, "out dir:",            374, 291,  28,  14, style_none},
    {id_out_dir,           k::edit,        "",                    405, 289, 366,  15, text_edit | style_read_only},
    {id_choose_out_dir,    k::push_button, "Out Mp4 Dir...",      780, 290,  54,  13, button},
    {no_id,                k::group_box,   "export all",          369, 369, 471,  25, style_none},
    {id_export_all,        k::push_button, "export...",           562, 376,  35,  13, button},
};

// The button texts are only the starting captions: export_window_logic::press_pause returns the
// next one for the pause button, and stop may replace the one on the close button.
constexpr control_template export_controls[] = {
    {id_task_list,         k::list_view,   "",                     13,  15, 521, 132, list_style},
    {id_pause,             k::push_button, "Pause",               147, 171,  50,  16, button},
    {id_close,             k::push_button, "Cancel",              361, 171,  50,  16, button},
    {id_status,            k::edit,        "",                     14, 151, 520,  16, text_edit | style_read_only},
};

// Widths are pixels at a horizontal base unit of 6, not dialog units like the control tables, so
// they must go through column_width_pixels and not dialog_x_to_pixels.
constexpr list_column file_columns[] = {
    {"file name", 180}, {"total start", 120}, {"total end", 120}, {"gop", 40},
};
constexpr list_column element_columns[] = {
    {"start", 180}, {"end", 130}, {"duration(second)", 130}, {"flag", 130},
};
// The order has to match task_row as export_window_logic::initial_rows fills it: output path,
// progress, description.
constexpr list_column task_columns[] = {
    {"file name", 360}, {"progress", 60}, {"description", 360},
};
// clang-format on

constexpr dialog_template main_dialog{101, "Dialog1.3", 847, 401, "MS Shell Dlg", 8, main_controls};
// The size is in dialog units: with base units 6 and 13 it comes to 824 x 319 pixels (823.5 and
// 318.5, both rounded up).
constexpr dialog_template export_dialog{103, "Export Mp4",   549, 196, "MS Shell Dlg",
                                        8,   export_controls};

// Rounds to nearest with halves away from zero, for a positive div: 7 * 6 / 4 is 10.5 and gives
// (42 + 2) / 4 = 11, and -7 gives -11. Integer division cuts towards zero, hence the half is
// subtracted for negative products. The product is 64-bit so that it cannot overflow before the
// division.
int mul_div(int value, int mul, int div) {
    const long long product = static_cast<long long>(value) * mul;
    const long long half = div / 2;
    return static_cast<int>(product >= 0 ? (product + half) / div : (product - half) / div);
}

}  // namespace

const dialog_template& main_dialog_template() {
    return main_dialog;
}
const dialog_template& export_dialog_template() {
    return export_dialog;
}

// Returns the first match in template order, or null when the dialog has no such id. no_id is
// shared by several labels and frames, so looking it up just finds the first of them. The pointer
// refers to the dialog's own table and is not to be freed.
const control_template* find_control(const dialog_template& dialog, int id) {
    for (const control_template& control : dialog.controls) {
        if (control.id == id) {
            return &control;
        }
    }
    return nullptr;
}

// The span views a constant table with static storage, so callers may keep it.
std::span<const list_column> file_list_columns() {
    return file_columns;
}
std::span<const list_column> element_list_columns() {
    return element_columns;
}
std::span<const list_column> task_list_columns() {
    return task_columns;
}

bool accepts_typed_char(uint32_t style, char32_t c) {
    // Control characters are let through before any style is looked at; otherwise backspace would
    // be dead in the date and time edits.
    if (c < 0x20 || c == 0x7f) {
        return true;
    }
    if (c >= '0' && c <= '9') {
        return true;
    }
    // The date bit is tested first, so a style with both typing bits would take '-' and refuse
    // ':'.
    if ((style & style_date_typing) != 0) {
        return c == '-';
    }
    if ((style & style_time_typing) != 0) {
        return c == ':';
    }
    return true;
}

// Exactly 52 letters, because average_char_width divides by that count; the two must change
// together.
const char* base_unit_letters() {
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}

// Dividing by 26 gives twice the average, and adding 1 before halving rounds it: a width of 312
// gives 12, then 13 / 2 = 6; a width of 340 gives 13, then 14 / 2 = 7.
int average_char_width(int width_of_52_letters) {
    return (width_of_52_letters / 26 + 1) / 2;
}

int dialog_x_to_pixels(int units, const dialog_base_units& base) {
    return mul_div(units, base.x, 4);
}

int dialog_y_to_pixels(int units, const dialog_base_units& base) {
    return mul_div(units, base.y, 8);
}

// Position and size are rounded separately, so a right edge can differ by a pixel from the
// converted x + w. With a base of 6, x 7 and w 351 become 11 and 527, which ends at 538, while 358
// units convert to 537.
pixel_rect control_rect(const control_template& control, const dialog_base_units& base) {
    return {dialog_x_to_pixels(control.x, base), dialog_y_to_pixels(control.y, base),
            dialog_x_to_pixels(control.w, base), dialog_y_to_pixels(control.h, base)};
}

int column_width_pixels(const list_column& column, const dialog_base_units& base) {
    // A base not yet measured (0) or equal to the template font's leaves the width as it stands.
    // With a base of 8, a width of 180 becomes 180 * 8 / 6 = 240.
    if (base.x <= 0 || base.x == template_font_base_units.x) {
        return column.width;
    }
    return mul_div(column.width, base.x, template_font_base_units.x);
}
