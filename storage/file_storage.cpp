// file_storage: opening and checking a record file, positioned reads, and
// loading the stored GOP index.
#include "storage/file_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/log.h"
#include "common/platform.h"

// Opens a record file, decides from its header and real size whether to accept it, and fills
// gop_index, time_elements and the pts totals. load_for_init sets the order: open, read the
// header, verify_file, then load_gop_index or recover_gop_index; with an index already in memory
// it only checks that the file is still the same one. The header accessors decode the bytes that
// this read left in `header`, and real_file_size, set by verify_file, later bounds the GOP reads.
// The object's reads go through read_data, which keeps rpos equal to the descriptor's offset so
// that it can skip needless seeks.
file_storage::file_storage(std::string name, std::filesystem::path path)
    : file_name(std::move(name)), file_path(std::move(path)) {}

file_storage::~file_storage() {
    close_file();
    gop_index.reset();
    gop_count = 0;
    total_start_pts = 0;
    total_end_pts = 0;
}

// This and the accessors below decode the raw header bytes on each call, so they give 0 until a
// header has been read.
uint32_t file_storage::header_flag() const {
    return read_u32_le(header + file_header_field::flag);
}
uint32_t file_storage::header_ver() const {
    return read_u32_le(header + file_header_field::ver);
}
uint32_t file_storage::header_len() const {
    return read_u32_le(header + file_header_field::len);
}
uint32_t file_storage::header_max_len() const {
    return read_u32_le(header + file_header_field::max_len);
}
uint8_t file_storage::header_local_no() const {
    return header[file_header_field::local_no];
}
uint32_t file_storage::header_index_pos() const {
    return read_u32_le(header + file_header_field::index_pos);
}
uint16_t file_storage::header_gop_num() const {
    return read_u16_le(header + file_header_field::gop_num);
}

// Does nothing to a descriptor that is already closed. The header, index and totals stay in
// memory, which lets a later load_for_init reopen the file without building its index again.
void file_storage::close_file() {
    if (fd != platform::no_file) {
        platform::close_file(fd);
        fd = platform::no_file;
    }
    // A newly opened descriptor starts at offset 0. A stale rpos could happen to equal the next
    // wanted position, and read_data would then skip a seek it needs.
    rpos = 0;
}

namespace {

std::string with_error(const std::string& what, int err) {
    return what + " (" + platform::error_text(err) + ")";
}

}  // namespace

// Serves the first load and every reopen. A failure after the open leaves the descriptor open; the
// next load_for_init or the destructor closes it.
int file_storage::load_for_init() {
    close_file();
    load_failure.clear();
    if (file_path.empty()) {
        load_failure = "no path";
        return -1;
    }
    int err = 0;
    fd = platform::open_read(file_path, err);
    if (fd == platform::no_file) {
        load_failure = err == platform::error_not_regular_file ? platform::error_text(err)
                                                               : with_error("cannot open", err);
        return -1;
    }

    // A reopen reuses this array, so it is cleared to keep a short read from leaving bytes of the
    // earlier header behind the new ones.
    std::memset(header, 0, sizeof header);
    int32_t rlen = read_data(0, header, file_header_size, err);
    if (rlen != static_cast<int32_t>(file_header_size)) {
        log_write("file_storage load_for_init, read header failed %d rlen[%d], file_path[%s]\n",
                  err, rlen, platform::path_text(file_path).c_str());
        // A short read is not a system error, so it is reported by its byte counts instead of by
        // err.
        load_failure = rlen < 0 ? with_error("cannot read the header", err)
                                : "header cut short (" + std::to_string(rlen) + " of " +
                                      std::to_string(file_header_size) + " bytes)";
        return -1;
    }
    // This runs on a reopen too, because it refreshes real_file_size: a file still being recorded
    // may have grown, and read_frame checks GOPs against the present size.
    uint32_t file_len = 0;
    if (verify_file(err, file_len) != 0) {
        log_write("file_storage load_for_init, verify_file failed %d, file_path[%s]", err,
                  platform::path_text(file_path).c_str());
        return -1;
    }
    // A non-null gop_index marks an earlier successful load. That index is kept as it is, so GOPs
    // appended since then are not added to it. A load that ended without an index leaves the
    // pointer null, and the next one takes the full path again.
    if (gop_index)
        return still_the_listed_file() ? 0 : -1;

    log_write("header ver[%d] local_no[%d] gop_num[%u]\n", static_cast<int>(header_ver()),
              header_local_no(), static_cast<unsigned>(header_gop_num()));
    // Noted before the index is built, so that a later reopen is compared with the file as it was
    // when indexing began.
    note_listed_file();
    // The index and element lists grow with the file's contents; running out
    // of memory fails this file rather than escaping to the caller.
    try {
        // A stored index needs both a position and a count, and is preferred to a scan. If either
        // is 0, a nonzero local_no leads to recovery, which matches each GOP header against that
        // number. With local_no 0 as well, the load succeeds without an index.
        if (header_index_pos() != 0 && header_gop_num() != 0)
            return load_gop_index(err);
        if (header_local_no() != 0)
            return recover_gop_index(err, file_len);
    } catch (const std::bad_alloc&) {
        // A half-built index left here would pass for a finished one at the gop_index test on the
        // next load.
        gop_index.reset();
        gop_count = 0;
        load_failure = "out of memory";
        return -1;
    }
    // With both totals at 0, read_frame returns 0 at once, since no cur_pts is below
    // total_end_pts.
    total_start_pts = 0;
    total_end_pts = 0;
    return 0;
}

namespace {

// The size of the open file, or of the file the path names when none is.
int size_now(platform::file_handle fd, const std::filesystem::path& path, uint64_t& size,
             int& err) {
    if (fd == platform::no_file)
        return platform::file_size(path, size, err);
    // The descriptor is asked rather than the path, which may lead to a different file by now.
    platform::file_status status;
    if (platform::status_of(fd, status, err) != 0)
        return -1;
    size = status.size;
    return 0;
}

}  // namespace

void file_storage::note_listed_file() {
    int err = 0;
    // A nonzero header length marks a finished file; still_the_listed_file then allows no change
    // in size or modification time.
    listed_finished = header_len() != 0;
    if (platform::status_of(fd, listed, err) != 0)
        listed = platform::file_status{};
}

bool file_storage::still_the_listed_file() {
    platform::file_status now;
    int err = 0;
    const char* changed = nullptr;
    if (platform::status_of(fd, now, err) != 0) {
        load_failure = with_error("cannot read the file status", err);
        return false;
    }
    // A recorder may go on writing an unfinished file; nothing else may
    // change under the index the listing made.
    if (now.id != listed.id) {
        // Identity comes first, since the size and time of a different file say nothing about this
        // one.
        changed = "replaced since it was listed";
    } else if (listed_finished && (now.size != listed.size || now.modified != listed.modified)) {
        // A finished file listed at 5000 bytes fails here at 5001. An unfinished one may go from
        // 5000 to 7000 and pass, but at 4000 it fails the next test, as indexed GOPs could lie
        // past its end.
        changed = "changed since it was listed";
    } else if (now.size < listed.size) {
        changed = "shrank since it was listed";
    }
    if (!changed)
        return true;
    log_write("file_storage load_for_init, %s, size[%llu, %llu] file_path[%s]", changed,
              static_cast<unsigned long long>(listed.size),
              static_cast<unsigned long long>(now.size), platform::path_text(file_path).c_str());
    load_failure = changed;
    return false;
}

namespace {

// A header rule that the bytes break: the log text (the path goes after
// it) and the reason in words.
struct header_fault {
    char log[160] = {};
    std::string reason;
};

// The header rules on the header's bytes and the file's real size; false
// with the broken rule's fault. Without sized, the rules that compare the
// header with the real size are left out: the header alone.
bool header_is_valid(const uint8_t* header, uint64_t real_file_size, bool sized,
                     header_fault& fault) {
    const uint32_t flag = read_u32_le(header + file_header_field::flag);
    const uint32_t ver = read_u32_le(header + file_header_field::ver);
    const uint32_t len = read_u32_le(header + file_header_field::len);
    const uint32_t max_len = read_u32_le(header + file_header_field::max_len);
    const uint16_t gop_num = read_u16_le(header + file_header_field::gop_num);
    // Log lines print sizes as 32-bit values, as the format counts them.
    const unsigned real32 = static_cast<unsigned>(real_file_size);
    // Records the fault in both forms and returns false, so a rule can end in one return
    // statement. The values go straight to snprintf and must match fmt in type; a log text longer
    // than the buffer is cut.
    const auto broken = [&fault](std::string reason, const char* fmt, auto... values) {
        std::snprintf(fault.log, sizeof fault.log, fmt, values...);
        fault.reason = std::move(reason);
        return false;
    };
    if (flag != 0) {
        return broken("header invalid (flag " + std::to_string(flag) + ")",
                      "file_storage verify_file, header flag[%u] failed", flag);
    }
    if (ver != 1 && ver != 2) {
        return broken("header invalid (version " + std::to_string(ver) + ")",
                      "file_storage verify_file, header ver[%u] failed", ver);
    }
    // A nonzero len means a finished file: len, max_len and, when sized, the real size must all
    // agree. With len 0 the file is unfinished, and max_len is only an upper bound on its real
    // size.
    if (len != 0) {
        // Compared in 64 bits: a file of 4294968296 bytes has 1000 in its low 32 bits and would
        // otherwise match a len of 1000.
        if (sized && static_cast<uint64_t>(len) != real_file_size) {
            return broken("header invalid (length " + std::to_string(len) + ", file " +
                              std::to_string(real_file_size) + " bytes)",
                          "file_storage verify_file, header len[%u] != [%u] failed, real len", len,
                          real32);
        }
        if (len != max_len) {
            return broken("header invalid (length " + std::to_string(len) + ", max length " +
                              std::to_string(max_len) + ")",
                          "file_storage verify_file, header len[%u] != [%u] failed, max len", len,
                          max_len);
        }
    } else {
        if (sized && real_file_size > max_len) {
            return broken("header invalid (max length " + std::to_string(max_len) + ", file " +
                              std::to_string(real_file_size) + " bytes)",
                          "file_storage verify_file, max_len[%u] < [%u] failed, real len", max_len,
                          real32);
        }
        // Applies whatever the real size is: len 0 with max_len 1000 is rejected even for a file
        // of 500 bytes.
        if (max_len < min_unfinished_max_len) {
            return broken(
                "header invalid (max length " + std::to_string(max_len) + " under 64 MiB)",
                "file_storage verify_file, max_len[%u] < [%u] failed, min len", max_len,
                min_unfinished_max_len);
        }
    }
    if (gop_num > max_gop_num) {
        return broken("header invalid (GOP count " + std::to_string(gop_num) + " over " +
                          std::to_string(max_gop_num) + ")",
                      "file_storage verify_file, header gop_num[%d] failed",
                      static_cast<int>(gop_num));
    }
    return true;
}

}  // namespace

// Leaves its result in real_file_size even when the header is then rejected. A header fault is
// told by load_failure, not by err, which carries an error only when the size cannot be read.
int file_storage::verify_file(int& err, uint32_t& file_len) {
    const std::string path = platform::path_text(file_path);
    if (size_now(fd, file_path, real_file_size, err) != 0) {
        log_write("file_storage verify_file, fstat failed %d, file_path[%s]", err, path.c_str());
        load_failure = with_error("cannot read the file size", err);
        return -1;
    }
    // For an accepted file this cast loses nothing, since the real size is then at most a 32-bit
    // len or max_len. A rejected file may be larger, with file_len holding only its low bits.
    file_len = static_cast<uint32_t>(real_file_size);
    header_fault fault;
    if (!header_is_valid(header, real_file_size, true, fault)) {
        log_write("%s, file_path[%s]", fault.log, path.c_str());
        load_failure = std::move(fault.reason);
        return -1;
    }
    err = 0;
    return 0;
}

bool starts_with_record_header(const std::filesystem::path& path) {
    int err = 0;
    const platform::file_handle fd = platform::open_read(path, err);
    if (fd == platform::no_file)
        return false;
    uint8_t header[file_header_size];
    std::size_t got = 0;
    // One read may return fewer bytes than asked, so the loop goes on until the header is full,
    // the file ends or an error other than EINTR occurs.
    while (got < sizeof header) {
        const int64_t n = platform::read(fd, header + got, sizeof header - got, err);
        if (n < 0 && err == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    platform::close_file(fd);
    // A record file cut short (a copy broken off) or grown is footage all
    // the same: its size is not asked.
    header_fault fault;
    // The size 0 is only a placeholder, as sized is false. The rules on flag, version, GOP count
    // and len against max_len still apply.
    return got == sizeof header && header_is_valid(header, 0, false, fault);
}

// Carries on after partial reads, so a result below len means the end of the file or the 32-bit
// position limit. Callers compare the result with the length they wanted. An error after some
// bytes still returns -1, though buf has been partly written.
int32_t file_storage::read_data(uint32_t pos, uint8_t* buf, int32_t len, int& err) {
    err = 0;
    if (len < 0) {
        err = EINVAL;
        return -1;
    }
    // Positions are 32-bit: a read stops short of byte 0xFFFFFFFF, so that
    // rpos (pos + bytes read) never wraps around to a position it is not at.
    const uint32_t room = UINT32_MAX - pos;
    // For pos 0xFFFFFFF0 and len 20 the room is 15, so 15 bytes are asked for and rpos ends at
    // 0xFFFFFFFF at most.
    if (static_cast<uint32_t>(len) > room)
        len = static_cast<int32_t>(room);

    // This holds only while reads of fd go through this function; one made elsewhere would leave
    // rpos stale and the next read could start at the wrong place.
    if (pos != rpos) {
        if (platform::seek(fd, pos, err) != 0) {
            log_write("file_storage read_data, lseek rpos[%u, %u] failed %d", rpos, pos, err);
            return -1;
        }
    }
    int32_t got = 0;
    while (got < len) {
        const int64_t n = platform::read(fd, buf + got, static_cast<size_t>(len - got), err);
        if (n < 0) {
            if (err == EINTR)
                continue;
            // The descriptor has moved past the bytes already read, even though the caller gets
            // -1. After 4096 bytes from pos 100, rpos must be 4196.
            rpos = pos + static_cast<uint32_t>(got);
            return -1;
        }
        if (n == 0) {
            rpos = pos + static_cast<uint32_t>(got);
            return got;
        }
        got += static_cast<int32_t>(n);
    }
    rpos = pos + static_cast<uint32_t>(len);
    return len;
}

void file_storage::add_to_totals(uint64_t pts, uint16_t duration, uint8_t flags) {
    if (flags & gop_flag_invalid)
        return;
    // Both index builders turn down a pts at or above pts_limit before calling this, so the 64-bit
    // sum does not wrap.
    const uint64_t end = pts + duration;
    // A total of 0 stands for no GOP counted yet. GOPs at 5000 lasting 2000 and at 3000 lasting
    // 1000 give first 5000 to 7000, then 3000 to 7000.
    if (total_start_pts == 0 || total_start_pts > pts)
        total_start_pts = pts;
    if (total_end_pts == 0 || total_end_pts < end)
        total_end_pts = end;
}

// Needs a header that verify_file accepted, since the version picks the entry size and the GOP
// count sizes the buffers. The whole index is read in one go and then decoded entry by entry.
int file_storage::load_gop_index(int& err) {
    const uint32_t ver = header_ver();
    const uint32_t entry_size = index_entry_size(ver);
    const uint16_t gop_num = header_gop_num();
    const std::string path = platform::path_text(file_path);

    // gop_num is at most 20000 (verify_file), so the index is at most 580000 bytes.
    std::vector<uint8_t> raw(static_cast<size_t>(gop_num) * entry_size);
    const int32_t want = static_cast<int32_t>(raw.size());
    int32_t rlen = read_data(header_index_pos(), raw.data(), want, err);
    if (rlen != want) {
        log_write("file_storage load_gop_index, read first gop failed %d rlen[%d], file_path[%s]\n",
                  err, rlen, path.c_str());
        load_failure = rlen < 0 ? with_error("index unreadable", err) : "index invalid (cut short)";
        return -1;
    }

    // Allocated only once the raw bytes are complete, so an index cut short leaves gop_index null.
    gop_index = std::make_unique<gop_index_entry[]>(gop_num);
    gop_count = gop_num;
    for (uint32_t i = 0; i < gop_num; ++i) {
        const gop_index_entry e = decode_index_entry(raw.data() + i * entry_size, ver);
        std::vector<time_element>& list = time_elements[e.stream_id];
        if (e.pts >= pts_limit) {
            log_write(
                "file_storage load_gop_index, stream_id[%d] pts[%llu] more than 4102419600000, "
                "file_path[%s]\n",
                e.stream_id, static_cast<unsigned long long>(e.pts), path.c_str());
            // A pts at or above the limit ends the index without failing the load: if entry 3 is
            // the first such one, entries 0 to 2 stay and gop_count becomes 3.
            gop_count = static_cast<int32_t>(i);
            return 0;
        }
        // A refused entry fails the whole stored index, whereas recover_gop_index, which passes 1
        // as the last argument, stops and keeps the GOPs before it. Entries skipped as invalid
        // return true and still enter gop_index, where read_frame passes over them by their flag.
        if (!add_time_element(list, e.pts, e.duration, e.tag, e.flags, 0)) {
            log_write("file_storage load_gop_index, pts[%llu] no-legal, file_path[%s]",
                      static_cast<unsigned long long>(e.pts), path.c_str());
            // Dropped so that the next load_for_init does not take the partly filled array for a
            // loaded index.
            gop_index.reset();
            gop_count = 0;
            load_failure = "index invalid (GOP times out of order)";
            return -1;
        }
        add_to_totals(e.pts, e.duration, e.flags);
        gop_index[i] = e;
    }
    return 0;
}
