// recover_gop_index: rebuilds the GOP index of a file without a stored one by
// walking its GOP headers until the data stops belonging to the file.
#include <algorithm>
#include <new>
#include <string>

#include "common/log.h"
#include "storage/file_storage.h"

namespace {

// The scan needs room for the most GOPs a file may hold, but a directory of
// recovered files would keep that room (800 KB each) for as long as the
// catalogue lives; keep only the entries that were taken.
void shrink_gop_index(std::unique_ptr<gop_index_entry[]>& index, int32_t count) {
    auto kept = std::unique_ptr<gop_index_entry[]>(new (std::nothrow)
                                                       gop_index_entry[static_cast<size_t>(count)]);
    if (!kept)
        return;
    std::copy(index.get(), index.get() + count, kept.get());
    index = std::move(kept);
}

}  // namespace

int file_storage::recover_gop_index(int& err, uint32_t file_len) {
    gop_index = std::make_unique<gop_index_entry[]>(max_gop_num);
    force_start = false;
    scan_stopped = false;
    err = 0;
    const uint32_t ver = header_ver();
    const uint32_t head_size = gop_header_size(ver);
    const uint8_t local_no = header_local_no();
    const std::string path = platform::path_text(file_path);
    const char* cpath = path.c_str();

    uint32_t pos = first_gop_pos(ver, header_index_pos());
    int32_t count = 0;
    int first_valid = 1;
    int last_valid = 1;
    uint8_t raw[26] = {};

    // The header checks in their order; false ends the scan after its log line.
    auto may_take = [&](const gop_header& h) {
        if (h.local_no != local_no) {
            log_write(
                "file_storage recover_gop_index, local_no[%d != %d] pos[%u] failed, file_path[%s]",
                h.local_no, local_no, pos, cpath);
            return false;
        }
        if (h.pts >= pts_limit) {
            log_write(
                "file_storage recover_gop_index, stream_id[%d] pts[%llu] more than 4102419600000 "
                "pos[%u], file_path[%s]",
                h.stream_id, static_cast<unsigned long long>(h.pts), pos, cpath);
            return false;
        }
        if (static_cast<uint64_t>(pos) + head_size + h.frame_len > file_len) {
            log_write(
                "file_storage recover_gop_index, stream_id[%d] reach end gop read_pos[%u] "
                "frame_len[%u] real_file_len[%u], file_path[%s]",
                h.stream_id, pos, h.frame_len, file_len, cpath);
            return false;
        }
        // The index has room for 20000 GOPs, as many as a stored index holds.
        if (count >= static_cast<int32_t>(max_gop_num)) {
            log_write("file_storage recover_gop_index, gop_num[%d] full pos[%u], file_path[%s]\n",
                      count, pos, cpath);
            scan_stopped = true;
            return false;
        }
        return true;
    };

    int32_t rlen = read_data(pos, raw, static_cast<int32_t>(head_size), err);
    while (rlen == static_cast<int32_t>(head_size)) {
        const gop_header h = decode_gop_header(raw, ver);
        if (!may_take(h))
            break;

        gop_index_entry& e = gop_index[static_cast<size_t>(count)];
        e.stream_id = h.stream_id;
        e.offset = pos + head_size;
        e.frame_len = h.frame_len;
        e.duration = h.duration;
        e.pts = h.pts;
        e.tag = h.tag;
        e.flags = h.flags;
        e.data_len = h.data_len;
        add_to_totals(h.pts, h.duration, h.flags);
        std::vector<time_element>& list = time_elements[h.stream_id];
        if (!add_time_element(list, h.pts, h.duration, h.tag, h.flags, 1)) {
            log_write(
                "file_storage recover_gop_index, pts[%llu] no-legal, gop_num[%d] file_path[%s]",
                static_cast<unsigned long long>(h.pts), count, cpath);
            break;
        }
        const int valid = (h.flags & gop_flag_invalid) ? 0 : 1;
        if (count == 0)
            first_valid = valid;
        last_valid = valid;
        ++count;
        // may_take() bounded pos + head_size + frame_len by the 32-bit file length.
        pos += head_size + h.frame_len;
        rlen = read_data(pos, raw, static_cast<int32_t>(head_size), err);
    }

    if (rlen != static_cast<int32_t>(head_size)) {
        log_write("file_storage recover_gop_index, read pos[%u] failed %d rlen[%d], file_path[%s]",
                  pos, err, rlen, cpath);
        if (rlen < 0) {
            gop_index.reset();
            load_failure = "GOP scan failed (" + platform::error_text(err) + ")";
            return -1;
        }
    }
    gop_count = count;
    shrink_gop_index(gop_index, count);
    log_write(
        "file_storage recover_gop_index, success, file_path[%s] pts_range[%llu, %llu] gop_num[%d] "
        "ver[%u] valid[%d, %d]",
        cpath, static_cast<unsigned long long>(total_start_pts),
        static_cast<unsigned long long>(total_end_pts), count, ver, first_valid, last_valid);
    return 0;
}
