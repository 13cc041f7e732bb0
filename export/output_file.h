// The task's output MP4 as a stdio stream: creating it, the mp4_writer_io
// callbacks over it, and closing it with the errors that buffering hid.
#pragma once

#include <cstdio>
#include <filesystem>

#include "mp4/mp4_writer.h"

// Creates the file an output is written to before it is renamed to
// out_path: "NAME.part" beside it, or "NAME.2.part" ... when that name is
// taken (a job killed before it finished leaves its part behind). Nothing
// that exists is opened, so neither a file at out_path nor one a link
// points to is touched. nullptr with err on failure (EISDIR when out_path
// is a directory, which no rename could replace).
std::FILE* create_output_file(const std::filesystem::path& out_path,
                              std::filesystem::path& part_path, int& err);

// Set by the command line: the media data of an output is written by a
// second thread behind the export (writes_behind), the first output open
// at the time at most. Off for the window, which keeps to its own thread.
extern bool output_writes_behind;

// Callbacks that take the FILE* of create_output_file as their file argument.
// Failures report the error number (EIO when the C library gave none).
const mp4_writer_io& output_file_io();

// Flushes and closes; 0, or the error number of the first failure.
int close_output_file(std::FILE* file);
