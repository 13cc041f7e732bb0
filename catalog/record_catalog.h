// Finding the record files of a directory and the process-wide catalogue
// of loaded file_storage objects, with one row per kept file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_storage.h"

// What a front end shows for one catalogued file.
struct catalog_row {
    std::string file_name;
    std::string total_start;  // format_pts_text(total_start_pts)
    std::string total_end;    // format_pts_text(total_end_pts)
    std::string gop;          // "%d" of gop_count
    bool checked = true;
    std::string note;  // scan_stopped_text when the file's scan stopped; else empty
};

// What a file whose GOP scan (without an index) stopped at the most GOPs
// an index holds says, in its listing and in the jobs that needed more.
inline constexpr const char* scan_stopped_text = "stopped at 20000 GOPs";

// A *.bin entry of the record directory that did not make it into the
// catalogue, and why, in words ("not a regular file", "header invalid
// (version 7)").
struct left_out_file {
    std::string file_name;
    std::string reason;
};

// Receives the rows of a catalogue load; the GUI and the CLI implement it.
class catalog_view {
  public:
    virtual ~catalog_view() = default;
    virtual void clear_rows() = 0;
    virtual void add_row(const catalog_row& row) = 0;
    // A listed record file that failed to load; it gets no row.
    virtual void leave_out(const left_out_file&) {}
};

// Appends the regular *.bin files of dir (one level), in byte order of
// their names. When left_out is given, the *.bin entries that are not
// regular files (a directory, a FIFO, a dangling link) are appended to it.
void scan_record_dir(const std::filesystem::path& dir, std::vector<std::string>& names,
                     std::vector<std::filesystem::path>& paths,
                     std::vector<left_out_file>* left_out = nullptr);

// scan_record_dir for the one entry of dir named `name`, which alone is
// looked at: appended when it is a regular *.bin file, given to left_out
// when it is a *.bin entry of another kind; nothing for a name that is no
// *.bin entry of dir.
void scan_record_file(const std::filesystem::path& dir, const std::string& name,
                      std::vector<std::string>& names, std::vector<std::filesystem::path>& paths,
                      std::vector<left_out_file>* left_out = nullptr);

// The subfolders of dir (one level, byte order) that hold *.bin files.
std::vector<std::string> subfolders_with_record_files(const std::filesystem::path& dir);

// What a directory load has to tell the operator, one line each, empty
// when nothing: the record files it left out, as "left out NAME: REASON"
// (the first ten, then "... and N more"), or, when it found no record file
// at all but subfolders hold some, "no record files in DIR; its subfolders
// hold some: A, B".
std::string load_notes(const std::filesystem::path& dir, const std::vector<left_out_file>& left_out,
                       bool catalogue_empty);

// Replaces record_catalog by the files of the lists that load; emits one row
// per kept file to view (may be null).
void load_record_catalog(const std::vector<std::string>& names,
                         const std::vector<std::filesystem::path>& paths, catalog_view* view);

// Destroys every catalogued file_storage (clear the task list first).
void clear_record_catalog();

// Entry i is row i of the file list.
extern std::vector<std::unique_ptr<file_storage>> record_catalog;

// The row text for one catalogued file.
catalog_row make_catalog_row(const file_storage& storage);

// True when path leads (links followed) to the same file as a record file
// of the last load: one of the catalogue, or one that failed to load (a
// damaged record file is still footage). An output there would destroy it.
bool is_record_file(const std::filesystem::path& path);
