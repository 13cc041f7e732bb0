// The operating system as the core sees it: files by path, reads and
// seeks, file identity, directory listing, local time and error texts.
// One implementation file per system (platform_posix.cpp,
// platform_windows.cpp); nothing else in the core calls the system.
//
// Paths are std::filesystem::path; texts shown or logged are UTF-8.
// Failures return -1 (or nullptr) with the system's error number in err.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// A file descriptor on POSIX, a HANDLE's value on Windows; -1 when none.
using file_handle = intptr_t;
constexpr file_handle no_file = -1;

// The error number of an open that found something other than a regular
// file (a FIFO, a device, a directory); error_text calls it "not a
// regular file". Outside the range of the systems' own numbers.
constexpr int error_not_regular_file = 10001;

// Opens an existing regular file for reading only, without waiting for
// whatever the path leads to (a FIFO that no writer opens would block a
// plain open): the type is checked on the open file, and anything but a
// regular file is closed again with err = error_not_regular_file. On
// Windows the file is shared for reading, writing and deletion, so a
// recorder can go on writing it.
file_handle open_read(const std::filesystem::path& path, int& err);
void close_file(file_handle file);
// Moves the read position; 0, or -1 with err.
int seek(file_handle file, uint64_t pos, int& err);
// Reads at most len bytes at the read position: the count (0 at the end
// of the file), or -1 with err. EINTR comes back to the caller as an error.
int64_t read(file_handle file, void* buf, std::size_t len, int& err);

// The size of the file a path names, following links; 0, or -1 with err.
int file_size(const std::filesystem::path& path, uint64_t& size, int& err);

// What a path leads to after following links: two paths name the same
// file when their ids are equal (a Windows device, which has no file
// information, has the empty id).
struct file_id {
    uint64_t device = 0;
    uint64_t index = 0;
    bool operator==(const file_id&) const = default;
};
int file_identity(const std::filesystem::path& path, file_id& id, int& err);

// What an open file is now: the file it is, whether it is a regular file,
// its size and the time of its last change (in the system's units, only
// compared for equality).
struct file_status {
    file_id id;
    bool is_regular = false;
    uint64_t size = 0;
    int64_t modified = 0;
};
int status_of(file_handle file, file_status& status, int& err);

// An exclusive advisory lock that a process holds until it lets go or
// ends (flock on POSIX, LockFileEx on Windows), taken on the file `path`,
// which is made when missing, never through a link, and removed again by
// the holder that lets go. no_file with err = EAGAIN when another holder
// has it, or with the error of the open. On a file system that has no
// locks the file is opened all the same, and keeps nobody out.
file_handle take_lock(const std::filesystem::path& path, int& err);
void release_lock(const std::filesystem::path& path, file_handle lock);
// A path that exists and is a regular file, following links.
bool is_regular_file(const std::filesystem::path& path);
bool is_directory(const std::filesystem::path& path);
// Something has this name: a file, a directory or a link, even one that
// leads nowhere (links are not followed).
bool name_exists(const std::filesystem::path& path);

// The output files: a stdio stream over a path (mode as for fopen), with
// 64-bit positions.
std::FILE* open_stream(const std::filesystem::path& path, const char* mode, int& err);
int seek_stream(std::FILE* file, uint64_t pos, int& err);
int64_t tell_stream(std::FILE* file);
// The file under a stream, for reading it through its own descriptor.
file_handle stream_file(std::FILE* file);
// Creates a new file for reading and writing (as "wb+" does) and fails
// with EEXIST when the name exists already, as a file, a directory or a
// link, even a dangling one: nothing that was there is opened or changed.
std::FILE* create_stream(const std::filesystem::path& path, int& err);
// Where the file system allows it, the output's fast start opens room at
// its head instead of moving the media data. The stream is flushed first
// and its position is unspecified afterwards; when the system or the file
// system cannot do it, the call fails with err = ENOTSUP and changes
// nothing, and the caller moves the data itself.
//
// Inserts `bytes` of room (reading as zeros) at `offset`, shifting the rest
// of the file towards its end without copying it; both are multiples of
// stream_block_size and offset lies inside the file. 0, or -1 with err.
int insert_room(std::FILE* file, uint64_t offset, uint64_t bytes, int& err);
// The unit insert_room works in: the file system's block size (4096 when
// the system does not say).
uint32_t stream_block_size(std::FILE* file);
// Allocates disk space for `bytes` of the file from `offset` without
// changing its size, where the file system can, so that writing them later
// costs it less. 0, or -1 with err; ENOTSUP when the system or file system
// cannot (nothing changed).
int reserve_stream_space(std::FILE* file, uint64_t offset, uint64_t bytes, int& err);
// Gives back space reserved past the end of a regular file (the stream is
// flushed first); other files are left alone. 0, or -1 with err.
int trim_stream_space(std::FILE* file, int& err);
// Bytes to write in one gather write.
struct byte_span {
    const void* data = nullptr;
    std::size_t size = 0;
};
// Writes the spans one after the other at the stream's position with the
// system's gather write (writev), so that no byte is copied on the way:
// the stream is flushed first and is positioned after the last byte
// afterwards. 0, or -1 with err; err = ENOTSUP when the system has no
// such write (nothing written: the caller writes the spans itself).
int write_stream_spans(std::FILE* file, const byte_span* spans, std::size_t count, int& err);
// Deletes a file (never a directory); 0, or -1 with err.
int remove_file(const std::filesystem::path& path, int& err);
// Renames a file, replacing a file that has the new name; 0, or -1 with err.
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to, int& err);
// Renames a file to a name that nothing has yet: EEXIST, changing
// nothing, when something has it (as name_exists sees it). 0, or -1 with err.
int rename_new(const std::filesystem::path& from, const std::filesystem::path& to, int& err);

// One entry of a directory listing: its name (UTF-8) and what it is after
// following links.
struct dir_entry {
    std::string name;
    bool is_directory = false;
    bool is_regular_file = false;
};
// The entries of one directory, one level, without "." and ".."; in the
// order the system returns them. 0, or -1 with err.
int list_dir(const std::filesystem::path& dir, std::vector<dir_entry>& entries, int& err);
// The entry of dir named exactly `name` (byte for byte, whatever the file
// system's rules for case), looked at alone: 0 with entry filled, 1 when
// dir holds no such entry, or -1 with err.
int find_dir_entry(const std::filesystem::path& dir, const std::string& name, dir_entry& entry,
                   int& err);

// Local calendar fields of seconds since the epoch; false when the instant
// cannot be broken down.
bool local_time(int64_t seconds, std::tm& out);
// Seconds since the epoch of local calendar fields (normalised in place),
// or -1 when they cannot be converted.
int64_t make_local_time(std::tm& fields);

// The bytes of the system's zone file for a zone name ("Europe/London"),
// from the directory that TZDIR names or else /usr/share/zoneinfo: a
// regular file of at most 1 MiB. 0, or -1 with err; on Windows, which
// keeps no such files, always -1 with ENOENT. The caller sees to it that
// the name stays inside the directory.
int read_zone_file(const std::string& name, std::vector<uint8_t>& bytes, int& err);
// Whether read_zone_file can find anything on this system (not on Windows).
bool keeps_zone_files();
// The name of the machine's zone as the system gives it: TZ when set; else
// the zone that /etc/localtime links to on POSIX, the zone's key name on
// Windows; "" when it gives none.
std::string local_zone_name();
// The user's settings store, a text value by name: on POSIX the file
// $XDG_CONFIG_HOME/rec2mp4/settings (~/.config when unset), one
// "name=value" line each; on Windows the values of the registry key
// HKEY_CURRENT_USER\Software\rec2mp4. read_setting is empty when the name
// is unset or the store unreadable; write_setting 0, or -1 with err.
std::string read_setting(const std::string& name);
int write_setting(const std::string& name, const std::string& value, int& err);

// The system's text for an error number ("No such file or directory").
std::string error_text(int err);

// A character that ends a directory prefix: '/' everywhere, and the
// backslash too on Windows.
constexpr bool is_path_separator(std::filesystem::path::value_type c) {
    return c == '/' || c == std::filesystem::path::preferred_separator;
}

// Path and UTF-8 text in both directions (byte for byte on POSIX).
std::string path_text(const std::filesystem::path& path);
std::filesystem::path text_path(const std::string& text);

}  // namespace platform
