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
};

// Receives the rows of a catalogue load; the GUI and the CLI implement it.
class catalog_view {
  public:
    virtual ~catalog_view() = default;
    virtual void clear_rows() = 0;
    virtual void add_row(const catalog_row& row) = 0;
};

// Appends the regular *.bin files of dir (one level), in byte order of
// their names.
void scan_record_dir(const std::filesystem::path& dir, std::vector<std::string>& names,
                     std::vector<std::filesystem::path>& paths);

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
