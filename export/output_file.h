// The task's output MP4 as a stdio stream: creating it, the mp4_writer_io
// callbacks over it, and closing it with the errors that buffering hid.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "mp4/mp4_writer.h"

class writes_behind;

// An output being written: its stream and, when the caller that owns one
// lends it, the thread that writes the media data behind the export
// (nullptr: every write is made in the caller's thread).
struct output_file {
    std::FILE* stream = nullptr;
    writes_behind* behind = nullptr;
};

// Creates the file an output is written to before it is renamed to
// out_path: a new file beside it, "NAME.XXXXXXXX.part" (create_beside).
// Nothing that exists is opened, so neither a file at out_path nor one a
// link points to is touched, and parts left by killed jobs never stand in
// the way. nullptr with err on failure (EISDIR when out_path is a
// directory, which no rename could replace).
std::unique_ptr<output_file> create_output_file(const std::filesystem::path& out_path,
                                                std::filesystem::path& part_path, int& err,
                                                writes_behind* behind = nullptr);
// Why no output may be written at out_path, whatever the caller allows,
// as the job's text: it leads (links followed) to a record file of the
// loaded directory, or to any file that starts with a valid record-file
// header (out_is_record_file_text), or to something that is neither a
// regular file nor a directory (out_not_regular_text); empty when it may.
// A directory fails later, when the output is opened.
std::string out_path_refusal(const std::filesystem::path& out_path);

// The lock file an export holds while it writes out_path: beside it,
// ".rec2mp4-HHHHHHHHHHHHHHHH.lock", a short name made from out_path's name.
std::filesystem::path lock_path_of(const std::filesystem::path& out_path);
// An output over a stream opened elsewhere, which it then owns.
std::unique_ptr<output_file> output_over_stream(std::FILE* stream, writes_behind* behind = nullptr);

// Callbacks that take an output_file* as their file argument. Failures
// report the error number (EIO when the C library gave none).
const mp4_writer_io& output_file_io();

// Waits for the writes behind and flushes the stream, which stays open
// (so that the finished output can be read back through it); 0, or the
// error number of the first failure.
int flush_output_file(output_file& file);
// Waits for the writes behind, flushes and closes the stream; 0, or the
// error number of the first failure. The output is released either way.
int close_output_file(std::unique_ptr<output_file> file);
