// read_frame: finds the next GOP of a stream inside a time window and reads
// its frames into the process-wide gop_buffer; gop_holding: the GOP an
// export starts with.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/log.h"
#include "storage/file_storage.h"

namespace {

// Headroom added on every growth, so slightly larger GOPs reuse the buffer.
constexpr uint32_t gop_buffer_headroom = 30720;
// read_data takes a signed 32-bit length, and the headroom must still fit.
constexpr uint32_t max_gop_read = INT32_MAX - gop_buffer_headroom;

std::unique_ptr<uint8_t[]> g_buffer;
uint32_t g_capacity = 0;

bool grow_gop_buffer(uint32_t need) {
    if (g_capacity >= need)
        return true;
    release_gop_buffer();
    const uint32_t capacity = need + gop_buffer_headroom;
    g_buffer.reset(new (std::nothrow) uint8_t[capacity]);
    if (!g_buffer)
        return false;
    g_capacity = capacity;
    return true;
}

}  // namespace

const uint8_t* gop_buffer_data() {
    return g_buffer.get();
}
uint32_t gop_buffer_capacity() {
    return g_capacity;
}

void release_gop_buffer() {
    g_buffer.reset();
    g_capacity = 0;
}

int32_t file_storage::read_frame(read_context& ctx) {
    if (ctx.end_pts < total_start_pts || ctx.cur_pts >= total_end_pts) {
        log_write(
            "file_storage read_frame, read_context[%llu, %llu] local[%llu, %llu] local file read "
            "complete\n",
            static_cast<unsigned long long>(ctx.cur_pts),
            static_cast<unsigned long long>(ctx.end_pts),
            static_cast<unsigned long long>(total_start_pts),
            static_cast<unsigned long long>(total_end_pts));
        return 0;
    }
    if (ctx.cur_pts < total_start_pts)
        ctx.cur_pts = total_start_pts;

    const int32_t count = gop_index ? gop_count : 0;
    const int32_t first = ctx.gop_cursor == 0xFFFF ? 0 : ctx.gop_cursor;
    if (first >= count) {
        log_write("file_storage read_frame, gop_num[%d >= %d] local file read complete\n",
                  static_cast<int>(ctx.gop_cursor), gop_count);
        return 0;
    }

    const gop_index_entry* found = nullptr;
    for (int32_t i = first; i < count && !found; ++i) {
        const gop_index_entry& e = gop_index[static_cast<size_t>(i)];
        if (e.stream_id != ctx.stream_id || e.pts < ctx.cur_pts)
            continue;
        if (e.pts > ctx.end_pts) {
            log_write("file_storage read_frame, pts[%llu >= %llu] local file read complete\n",
                      static_cast<unsigned long long>(e.pts),
                      static_cast<unsigned long long>(ctx.end_pts));
            return 0;
        }
        if (e.flags & gop_flag_invalid) {
            ctx.cur_pts = e.pts + e.duration + 1;
            continue;
        }
        found = &e;
    }
    if (!found) {
        log_write("file_storage read_frame, no-found dest_ele\n");
        return 0;
    }
    ctx.gop_cursor = static_cast<uint16_t>(ctx.gop_cursor + 1);
    ctx.cur_pts = found->pts + 1;
    ctx.gop_offset = found->offset;
    ctx.gop_pts = found->pts;
    ctx.gop_duration = found->duration;
    ctx.failure.clear();

    // Only the frame_len bytes that belong to the GOP are read: frames that a
    // larger data_len claims beyond them would be the next GOP's bytes.
    uint32_t want = found->data_len;
    if (want > found->frame_len) {
        log_write(
            "file_storage read_frame, data_len[%u] > frame_len[%u] offset[%u], read frame_len\n",
            found->data_len, found->frame_len, found->offset);
        want = found->frame_len;
    }
    // Frames claimed but no bytes to hold them: a damaged GOP, not the end of
    // the file's data, so the reader fails it and the next read goes on after it.
    if (want == 0 && found->data_len != 0) {
        log_write("file_storage read_frame, no frame bytes offset[%u], len[%u, %u]\n",
                  found->offset, found->data_len, found->frame_len);
        release_gop_buffer();
        ctx.failure = "GOP without frame bytes";
        return -1;
    }
    // A GOP the file cannot back fails like a short read, before anything is
    // allocated for it. One without bytes reads nothing, wherever it points.
    const uint64_t end = static_cast<uint64_t>(found->offset) + want;
    if (want != 0 && (end > real_file_size || want > max_gop_read)) {
        const uint64_t left = real_file_size > found->offset ? real_file_size - found->offset : 0;
        const int32_t rlen = static_cast<int32_t>(std::min<uint64_t>({left, want, INT32_MAX}));
        log_write("file_storage read_frame, read offset[%u] failed %d rlen[%d], len[%u, %u]\n",
                  found->offset, 0, rlen, found->data_len, found->frame_len);
        release_gop_buffer();
        ctx.failure = end > real_file_size ? "GOP runs past the end of the file" : "GOP too large";
        return -1;
    }
    if (!grow_gop_buffer(want)) {
        log_write("file_storage read_frame, alloc gop_buffer[%u] failed, len[%u, %u]\n",
                  want + gop_buffer_headroom, found->data_len, found->frame_len);
        ctx.failure = "out of memory";
        return -1;
    }
    int err = 0;
    const int32_t rlen = read_data(found->offset, g_buffer.get(), static_cast<int32_t>(want), err);
    if (rlen != static_cast<int32_t>(want)) {
        log_write("file_storage read_frame, read offset[%u] failed %d rlen[%d], len[%u, %u]\n",
                  found->offset, err, rlen, found->data_len, found->frame_len);
        release_gop_buffer();
        // A short read without an error: the file ends before the size it
        // had when it was opened.
        ctx.failure =
            rlen >= 0 ? "record file shrank" : "read failed (" + platform::error_text(err) + ")";
        return -1;
    }
    return rlen;
}

const gop_index_entry* file_storage::gop_holding(uint16_t stream_id, uint64_t pts) const {
    const gop_index_entry* last = nullptr;
    for (int32_t i = 0; gop_index && i < gop_count; ++i) {
        const gop_index_entry& e = gop_index[static_cast<size_t>(i)];
        if (e.stream_id == stream_id && (e.flags & gop_flag_invalid) == 0 && e.pts <= pts &&
            (!last || e.pts >= last->pts)) {
            last = &e;
        }
    }
    if (!last || last->pts + last->duration < pts)
        return nullptr;
    return last;
}
