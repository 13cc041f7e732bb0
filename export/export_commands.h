// Filling the task list for the export commands, shared by every front end:
// the range export (auto and self export rows, `rec2mp4-cli export`) and
// export all over the catalogue. Each returns the validation message, or
// an empty string when the list was filled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The preparation of every export command: clear_tasks, current -1,
// completed and paused false.
void reset_task_list();

// The output path of a file name in a directory: the directory, a
// separator unless it already ends with one, then the name exactly as given.
std::filesystem::path join_out_path(const std::filesystem::path& out_dir,
                                    const std::string& file_name);

// A range export from the main window's edits. Resets the list first, then
// checks in this order: "Error: out dir empty", "Error: out filename empty",
// "Error: start date invalid", "Error: start date or time invalid" (with
// what is wrong behind ": " when parse_time_text names it: "...: month 21"),
// "Error: end date invalid", "Error: end date or time invalid",
// "Error: start >= end, invalid", then out_path_refusal's "Error: out file
// is a record file" (the output path leads to a record file of the
// catalogue) or "Error: out file is not a regular file" (a device, a
// FIFO), and "Error: out file is a directory: PATH". On success the list holds one task over
// [start seconds x 1000, end seconds x 1000] read on the recorder's clock
// (recorder_pts_of: the texts are true time) with out_name = file_name
// (no extension added) and current is 0; on a message the list stays empty.
std::string fill_range_task(const std::filesystem::path& out_dir, const std::string& file_name,
                            const std::string& start_date, const std::string& start_time,
                            const std::string& end_date, const std::string& end_time);

// The same range export with a whole output path and whole date texts as
// the command line takes them (parse_instant_text: "YYYY-MM-DD HH:MM:SS",
// ISO 8601 with or without a zone; a local time that names no single
// instant is refused, its fault saying why), with the same messages. An
// empty path gives "Error: out filename empty"; no directory is checked.
// A path that out_path_refusal refuses gives its text.
std::string fill_range_task_at(const std::filesystem::path& out_path, const std::string& start_text,
                               const std::string& end_text);

// Something has the name out_path already (a file, a directory or a
// link), so that an output there would replace it.
bool out_name_taken(const std::filesystem::path& out_path);
// Of the names a job with the output out_path writes, the first that is
// taken; empty when none is. taken_output_name: the output's own.
using name_taken_fn = std::function<std::filesystem::path(const std::filesystem::path& out_path)>;
std::filesystem::path taken_output_name(const std::filesystem::path& out_path);

// Export all. checked[i] is the check box of catalogue entry i; entries
// past the end of checked count as checked. Resets the list first;
// "Error: out dir empty" when out_dir is empty. Otherwise one task per
// checked entry whose total_start_pts and total_end_pts are both non-zero,
// in catalogue order, named by make_export_file_name; a name already given
// to an earlier task of the list, or one that `taken` finds taken, gets
// "_2", "_3", ... before ".mp4" (the file name of the first name found
// taken is kept in the task's taken_name, for its result). current is 0 when a task was made,
// -1 when none was (not a message: the export window opens empty). When
// out_path_refusal refuses a name the list stays empty, with its text.
std::string fill_export_all_tasks(const std::filesystem::path& out_dir,
                                  const std::vector<bool>& checked,
                                  const name_taken_fn& taken = taken_output_name);

// name with "_n" before its ".mp4" (or at its end when it has none).
std::string numbered_file_name(const std::string& name, int n);
