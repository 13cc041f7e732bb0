// The output file's stdio stream behind the mp4_writer_io callbacks.
#include "export/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "catalog/record_catalog.h"
#include "common/file_beside.h"
#include "common/platform.h"
#include "export/job_result.h"
#include "export/writes_behind.h"
#include "storage/file_storage.h"

namespace {

int last_error() {
    return errno != 0 ? errno : EIO;
}

output_file& out(void* file) {
    return *static_cast<output_file*>(file);
}

std::FILE* stream_of(void* file) {
    return out(file).stream;
}

// Every use of the file but a gather write waits for the writes behind:
// 0, or their first error.
int settle(void* file) {
    writes_behind* behind = out(file).behind;
    return behind && behind->file() == stream_of(file) ? behind->drain() : 0;
}

int read_cb(void* file, void* buffer, uint64_t bytes) {
    if (const int rc = settle(file))
        return rc;
    std::FILE* f = stream_of(file);
    errno = 0;
    // A read may follow writes on this stream; C requires a positioning call
    // in between, and one that stays in place costs nothing here.
    if (std::fseek(f, 0, SEEK_CUR) != 0)
        return last_error();
    if (bytes == 0)
        return 0;
    if (std::fread(buffer, 1, bytes, f) != bytes)
        return last_error();
    return 0;
}

int write_cb(void* file, const void* data, uint64_t bytes) {
    if (const int rc = settle(file))
        return rc;
    std::FILE* f = stream_of(file);
    if (bytes == 0)
        return 0;
    errno = 0;
    if (std::fwrite(data, 1, bytes, f) != bytes)
        return last_error();
    return 0;
}

int seek_cb(void* file, uint64_t offset) {
    if (const int rc = settle(file))
        return rc;
    int err = 0;
    return platform::seek_stream(stream_of(file), offset, err) == 0 ? 0 : err;
}

int64_t tell_cb(void* file) {
    if (settle(file) != 0)
        return -1;
    return platform::tell_stream(stream_of(file));
}

int insert_room_cb(void* file, uint64_t offset, uint64_t bytes) {
    if (const int rc = settle(file))
        return rc;
    int err = 0;
    if (platform::insert_room(stream_of(file), offset, bytes, err) == 0)
        return 0;
    return err == ENOTSUP ? mp4_io_unsupported : err;
}

uint32_t room_unit_cb(void* file) {
    return platform::stream_block_size(stream_of(file));
}

// Writes behind when asked to, else one gather write where the system has
// one, else the parts one by one.
int write_parts_cb(void* file, const mp4_io_part* parts, size_t count) {
    std::FILE* f = stream_of(file);
    if (writes_behind* behind = out(file).behind) {
        behind->attach(f);
        return behind->queue(parts, count);
    }
    platform::byte_span spans[mp4_io_max_parts];
    const size_t n = std::min(count, mp4_io_max_parts);
    for (size_t i = 0; i < n; ++i)
        spans[i] = platform::byte_span{parts[i].data, parts[i].bytes};
    int err = 0;
    if (platform::write_stream_spans(f, spans, n, err) == 0)
        return count > n ? write_parts_cb(file, parts + n, count - n) : 0;
    if (err != ENOTSUP)
        return err;
    for (size_t i = 0; i < count; ++i) {
        if (const int rc = write_cb(file, parts[i].data, parts[i].bytes))
            return rc;
    }
    return 0;
}

int reserve_space_cb(void* file, uint64_t offset, uint64_t bytes) {
    int err = 0;
    return platform::reserve_stream_space(stream_of(file), offset, bytes, err);
}

const mp4_writer_io io = {read_cb,        write_cb,     seek_cb,        tell_cb,
                          insert_room_cb, room_unit_cb, write_parts_cb, reserve_space_cb};

}  // namespace

std::unique_ptr<output_file> create_output_file(const std::filesystem::path& out_path,
                                                std::filesystem::path& part_path, int& err,
                                                writes_behind* behind) {
    if (platform::is_directory(out_path)) {
        err = EISDIR;
        return nullptr;
    }
    std::filesystem::path created;
    std::FILE* f = create_beside(out_path, ".part", created, err);
    if (!f)
        return nullptr;
    std::unique_ptr<output_file> out = output_over_stream(f, behind);
    if (!out) {
        std::fclose(f);
        platform::remove_file(created, err);
        err = ENOMEM;
        return nullptr;
    }
    part_path = std::move(created);
    return out;
}

std::string out_path_refusal(const std::filesystem::path& out_path) {
    if (is_record_file(out_path))
        return out_is_record_file_text;
    int err = 0;
    platform::file_id id;
    if (platform::file_identity(out_path, id, err) != 0)
        return "";
    if (platform::is_regular_file(out_path)) {
        // Footage of a directory other than the loaded one is footage too.
        return starts_with_record_header(out_path) ? out_is_record_file_text : "";
    }
    return platform::is_directory(out_path) ? "" : out_not_regular_text;
}

std::filesystem::path lock_path_of(const std::filesystem::path& out_path) {
    // FNV-1a of the name: a short name of its own for every output name,
    // however long that is.
    uint64_t h = 1469598103934665603ull;
    for (const char c : platform::path_text(out_path.filename())) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = ".rec2mp4-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += hex[(h >> shift) & 0xF];
    name += ".lock";
    return out_path.parent_path() / platform::text_path(name);
}

const mp4_writer_io& output_file_io() {
    return io;
}

std::unique_ptr<output_file> output_over_stream(std::FILE* stream, writes_behind* behind) {
    return std::unique_ptr<output_file>(new (std::nothrow) output_file{stream, behind});
}

int flush_output_file(output_file& out) {
    if (!out.stream)
        return 0;
    int err = 0;
    if (out.behind && out.behind->file() == out.stream) {
        err = out.behind->drain();
        out.behind->attach(nullptr);
    }
    errno = 0;
    // Buffered write failures (ENOSPC, /dev/full) only show up here.
    if (std::fflush(out.stream) != 0 && err == 0)
        err = last_error();
    return err;
}

int close_output_file(std::unique_ptr<output_file> out) {
    if (!out || !out->stream)
        return 0;
    std::FILE* file = out->stream;
    int err = flush_output_file(*out);
    // Space reserved ahead of the media data and never written goes back;
    // a failure here costs only that space.
    int trim_err = 0;
    platform::trim_stream_space(file, trim_err);
    errno = 0;
    if (std::fclose(file) != 0 && err == 0)
        err = last_error();
    return err;
}
