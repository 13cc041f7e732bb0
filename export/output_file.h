// The task's output MP4 as a stdio stream: opening it, the mp4_writer_io
// callbacks over it, and closing it with the errors that buffering hid.
#pragma once

#include <cstdio>
#include <filesystem>

#include "mp4/mp4_writer.h"

// Opens path in mode "wb+"; nullptr with err = the error number on failure.
std::FILE* open_output_file(const std::filesystem::path& path, int& err);

// Set by the command line: the media data of an output is written by a
// second thread behind the export (writes_behind), the first output open
// at the time at most. Off for the window, which keeps to its own thread.
extern bool output_writes_behind;

// Callbacks that take the FILE* of open_output_file as their file argument.
// Failures report the error number (EIO when the C library gave none).
const mp4_writer_io& output_file_io();

// Flushes and closes; 0, or the error number of the first failure.
int close_output_file(std::FILE* file);
