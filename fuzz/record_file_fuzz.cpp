// Fuzz entry for record storage: loads one input as a record file, reads all
// of stream 257 and walks the frames, checking what callers rely on.
#include "fuzz/record_file_fuzz.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "storage/file_storage.h"

namespace {

void check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "record storage invariant broken: %s\n", what);
    std::abort();
}

// One file per process, so parallel fuzzing jobs do not share it. Never
// destroyed, so that the exit handler that removes it can still name it.
const std::filesystem::path& input_path() {
    static const std::filesystem::path* path = [] {
        auto* p =
            new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("rec2mp4_fuzz_" + std::to_string(::getpid()) + ".bin"));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(input_path(), ec);
        });
        return p;
    }();
    return *path;
}

bool write_input(const uint8_t* data, size_t size) {
    int err = 0;
    std::FILE* f = platform::open_stream(input_path(), "wb", err);
    if (!f)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return (std::fclose(f) == 0) && ok;
}

void check_index(const file_storage& fs) {
    check(fs.gop_count >= 0 && fs.gop_count <= static_cast<int32_t>(max_gop_num), "gop_count");
    check(fs.gop_count == 0 || fs.gop_index != nullptr, "gop_count without an index");
    check(fs.total_start_pts <= fs.total_end_pts, "totals out of order");
    for (const auto& [stream, list] : fs.time_elements) {
        for (size_t i = 0; i < list.size(); ++i) {
            check(list[i].start <= list[i].end, "time element ends before it starts");
            check(i == 0 || list[i].start > list[i - 1].end, "time elements overlap");
        }
    }
}

// Steps over the frames as an exporter does: a frame that runs past the GOP
// ends the walk. Reads every payload byte so that a sanitizer sees overruns.
unsigned walk_frames(const uint8_t* gop, uint32_t len) {
    unsigned sum = 0;
    uint32_t pos = 0;
    while (len - pos >= frame_header_size) {
        const frame_header fh = decode_frame_header(gop + pos);
        const uint32_t left = len - pos - frame_header_size;
        if (fh.payload_len > left)
            break;
        const uint8_t* payload = gop + pos + frame_header_size;
        for (uint32_t i = 0; i < fh.payload_len; ++i)
            sum += payload[i];
        pos += frame_header_size + fh.payload_len;
    }
    return sum;
}

void read_stream(file_storage& fs) {
    read_context ctx;
    ctx.stream_id = main_stream_id;
    ctx.cur_pts = 0;
    ctx.end_pts = UINT64_MAX;
    ctx.gop_cursor = 0;
    volatile unsigned sink = 0;
    for (int calls = 0;; ++calls) {
        check(calls <= fs.gop_count, "read_frame returned more GOPs than the index holds");
        const uint16_t cursor = ctx.gop_cursor;
        const int32_t n = fs.read_frame(ctx);
        if (n <= 0) {
            if (n < 0)
                check(gop_buffer_capacity() == 0, "buffer kept after a failed read");
            if (n < 0)
                continue;  // the next GOP is still readable
            return;
        }
        check(ctx.gop_cursor == static_cast<uint16_t>(cursor + 1), "cursor not advanced by one");
        check(static_cast<uint32_t>(n) <= gop_buffer_capacity(), "GOP larger than gop_buffer");
        sink = sink + walk_frames(gop_buffer_data(), static_cast<uint32_t>(n));
    }
}

}  // namespace

int fuzz_record_file(const uint8_t* data, size_t size) {
    set_log_sink(discard_log, nullptr);
    if (!write_input(data, size))
        return 0;
    {
        file_storage fs("fuzz.bin", input_path());
        if (fs.load_for_init() == 0) {
            check_index(fs);
            const int32_t count = fs.gop_count;
            read_stream(fs);
            fs.close_file();
            check(fs.load_for_init() == 0, "second load of an unchanged file failed");
            check(fs.gop_count == count, "second load changed the index");
            read_stream(fs);
        }
    }
    release_gop_buffer();
    return 0;
}
