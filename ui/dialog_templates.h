// The two dialog templates (main window 101, export window 103) as tables in
// dialog units, their list columns, and the conversion to pixels.
#pragma once

#include <cstdint>
#include <span>

enum class control_kind { list_view, group_box, static_text, edit, push_button };

// Style bits a shell has to honour beyond the kind itself.
enum control_style : uint32_t {
    style_none = 0,
    // Typed characters outside digits and the half's separator are refused;
    // text set by the window or pasted is kept as it is.
    style_date_typing = 1u << 0,  // digits and '-'
    style_read_only = 1u << 1,
    style_auto_hscroll = 1u << 2,
    style_border = 1u << 3,
    style_tab_stop = 1u << 4,
    style_time_typing = 1u << 5,  // digits and ':'
};

// Whether an edit of this style takes the character when it is typed.
// Control characters (backspace, the paste shortcut's) always pass; so does
// every character in an edit without a typing style.
bool accepts_typed_char(uint32_t style, char32_t c);

constexpr int no_id = -1;

struct control_template {
    int id;
    control_kind kind;
    const char* text;
    int x, y, w, h;  // dialog units
    uint32_t style;
};

struct dialog_template {
    int id;
    const char* caption;
    int w, h;  // dialog units
    const char* font_face;
    int font_points;
    std::span<const control_template> controls;  // template order = tab order
};

struct list_column {
    const char* text;
    int width;  // pixels
};

// Control ids of both dialogs.
enum control_id : int {
    id_cancel = 2,  // what Escape produces
    id_file_list = 1005,
    id_element_list = 1006,
    id_auto_start_date = 1008,
    id_auto_start_time = 1009,
    id_auto_end_date = 1010,
    id_auto_end_time = 1011,
    id_auto_export = 1012,
    id_self_start_date = 1013,
    id_self_start_time = 1014,
    id_self_end_date = 1015,
    id_self_end_time = 1016,
    id_self_export = 1017,
    id_open_record_dir = 1018,
    id_auto_range_label = 1019,
    id_self_range_label = 1020,
    id_auto_file_name = 1021,
    id_self_file_name = 1022,
    id_out_dir = 1023,
    id_choose_out_dir = 1024,
    id_export_all = 1025,
    id_task_list = 1026,
    id_pause = 1027,
    id_close = 1028,
    id_status = 1029,
    // The self export row's frame, whose caption names the zone its dates
    // are typed in (self_export_caption).
    id_self_export_group = 1030,
};

const dialog_template& main_dialog_template();    // 101, "Dialog1.3"
const dialog_template& export_dialog_template();  // 103, "Export Mp4"
const control_template* find_control(const dialog_template& dialog, int id);

std::span<const list_column> file_list_columns();     // list 1005
std::span<const list_column> element_list_columns();  // list 1006
std::span<const list_column> task_list_columns();     // list 1026

// Dialog base units of a font: the average character width and the
// character height in pixels.
struct dialog_base_units {
    int x = 0;
    int y = 0;
};

// The templates' own font, "MS Shell Dlg" at 8 points on a 96 dpi screen,
// has these base units; the list columns' pixel widths are meant for it.
inline constexpr dialog_base_units template_font_base_units{6, 13};

struct pixel_rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Average width of the 52 Latin letters, rounded as dialog managers do.
int average_char_width(int width_of_52_letters);
// The letters whose average width gives the horizontal base unit.
const char* base_unit_letters();
// Horizontal: units * x / 4; vertical: units * y / 8 (rounded to nearest).
int dialog_x_to_pixels(int units, const dialog_base_units& base);
int dialog_y_to_pixels(int units, const dialog_base_units& base);
pixel_rect control_rect(const control_template& control, const dialog_base_units& base);
// A list column's width in pixels for a dialog font of base units base: the
// template's width scaled by the ratio of the horizontal base units, so that
// as many characters fit as with the templates' font.
int column_width_pixels(const list_column& column, const dialog_base_units& base);
