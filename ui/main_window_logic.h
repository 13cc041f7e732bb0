// What the main window does, without a toolkit: the rows of its two lists,
// the auto export row filled from a time element, the directory load and
// the three export commands. A shell builds the widgets and calls these.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "catalog/record_catalog.h"

// Cells of one row of the time-element list 1006.
struct element_row {
    std::string start;     // format_pts_text of start
    std::string end;       // format_pts_text of end
    std::string duration;  // duration_text
    std::string flag;      // "%u" of tag
};

// Rows for the file named file_name (first exact match in record_catalog);
// empty when there is no such entry or it has no time elements of stream 257.
std::vector<element_row> element_rows_for_file(const std::string& file_name);

// The auto export row as a click on a time element fills it.
struct auto_export_fill {
    std::string start_date;
    std::string start_time;
    std::string end_date;
    std::string end_time;
    std::string range_label;  // "%dsec"
};

auto_export_fill fill_from_element(const std::string& start_cell, const std::string& end_cell);

// The controls that show one file of the loaded directory: the time-element
// list, and the range edits and range label of the auto export row.
std::span<const int> file_detail_controls();

// The main window as a directory load sees it.
class record_dir_view : public catalog_view {
  public:
    // Empties a list's rows, or an edit's or a label's text.
    virtual void clear_control(int id) = 0;
    // Draws the window with the rows added so far, at once: a long load
    // calls it every rows_shown_every while it adds rows, and once at its
    // end, so that the window shows the rows as they come.
    virtual void show_rows_so_far() {}
};

inline constexpr std::chrono::milliseconds rows_shown_every{50};

// Open record directory: empties the task list (jobs borrow the old
// catalogue's files) and the file detail, which would otherwise show a file
// that is no longer listed, then scans dir and replaces the catalogue,
// emitting its rows to view and having them drawn as they come. Returns
// what the window tells the operator in a tip box afterwards (load_notes:
// the files left out, or the subfolders that hold record files; "Error:
// not an existing directory: DIR" when dir is none); empty when nothing.
std::string open_record_dir(const std::filesystem::path& dir, record_dir_view* view);

// The edits of the auto export or the self export row.
struct range_edits {
    std::string file_name;
    std::string start_date;
    std::string start_time;
    std::string end_date;
    std::string end_time;
};

// The self export row's caption with the zone its dates are read in: the
// text zone's offset at that instant, "self export (UTC+08:00)"; without an
// instant, now.
std::string self_export_caption(uint64_t at_pts);
std::string self_export_caption();

// The two export commands that take a range. Return the message to show,
// or "" when the task list is filled and the export window is to open.
std::string run_range_export(const std::string& out_dir, const range_edits& edits);
// After run_range_export filled the list: when something has the name of
// its job's output already, puts replace_question_of(path) to `ask` (a
// "tip" question with Yes and No). Yes lets the job replace that file and
// no other (a part of a job that goes on into several outputs still takes
// a free name); No empties the list and the command ends. A list that another command
// replaced while the question was open is left alone, and the export
// window does not open. Whether the export window is to open.
bool confirm_replace(const std::function<bool(const std::string& question)>& ask);
// "out file exists: PATH, sure to replace?"
std::string replace_question_of(const std::string& out_path);
// Export all; checked[i] is the check box of file-list row i (rows past
// its end count as checked). no_file_checked_text when no listed file is
// checked (or none is listed); otherwise "" means the export window opens,
// with or without tasks.
std::string run_export_all(const std::string& out_dir, const std::vector<bool>& checked);

// The folders the window remembers between runs (the platform's settings
// store): the record directory last opened and the output directory last
// chosen. The folder browser titled `title` (record_dir_title or
// out_dir_title) starts in its folder, when that still is a directory;
// empty otherwise.
std::string browser_start_dir(const char* title);
void remember_out_dir(const std::string& dir);

// Program end: the task list goes before the catalogue, whose files the
// tasks borrow; clearing finalises an interrupted job's output.
void release_application_state();

// Message boxes: caption and the export window's cancel question.
inline constexpr const char* message_caption = "tip";
inline constexpr const char* no_file_checked_text = "Error: no file checked";
inline constexpr const char* record_dir_title = "select record directory";
inline constexpr const char* out_dir_title = "select mp4 out directory";
