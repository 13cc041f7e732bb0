// One record file: header checks, the in-memory GOP index (loaded or
// recovered), per-stream time elements, and reading one GOP at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "storage/record_format.h"

// One contiguous recorded range of one stream.
struct time_element {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t tag = 0;
    uint8_t flags = 0;
};

// Cursor for read_frame.
struct read_context {
    uint16_t stream_id = main_stream_id;
    uint64_t cur_pts = 0;
    uint64_t end_pts = 0;
    uint16_t gop_cursor = 0;  // 0xFFFF means the first entry as well
    // Set by read_frame: the data offset of the GOP it returned or failed
    // on, the time span its index entry declares (its frames lie inside),
    // and, with a -1 result, why that GOP could not be read, in words.
    uint32_t gop_offset = 0;
    uint64_t gop_pts = 0;
    uint16_t gop_duration = 0;
    std::string failure;
};

class file_storage {
  public:
    file_storage(std::string file_name, std::filesystem::path file_path);
    ~file_storage();
    file_storage(const file_storage&) = delete;
    file_storage& operator=(const file_storage&) = delete;

    // 0 when the file is open and indexed; -1 on failure, with the reason
    // in load_failure.
    int load_for_init();
    // 0 accepted, -1 rejected; file_len is the low 32 bits of the real size
    // (of the open file, or of file_path when none is open).
    int verify_file(int& err, uint32_t& file_len);
    // Bytes read (fewer at end of file), or -1 with err set.
    int32_t read_data(uint32_t pos, uint8_t* buf, int32_t len, int& err);
    int load_gop_index(int& err);
    int recover_gop_index(int& err, uint32_t file_len);
    void close_file();
    // > 0 bytes of frames in gop_buffer, 0 nothing more, -1 read failure.
    int32_t read_frame(read_context& ctx);
    // The GOP that holds the instant pts: the last valid GOP of the stream
    // whose pts is at or before it, when its span (pts + duration) reaches
    // it; nullptr when there is none, the instant then lying before the
    // stream's data or between two GOPs. A read that starts there decodes
    // every picture recorded from that instant on.
    const gop_index_entry* gop_holding(uint16_t stream_id, uint64_t pts) const;
    // true when taken or skipped as invalid, false when refused.
    bool add_time_element(std::vector<time_element>& list, uint64_t pts, uint16_t duration,
                          uint32_t tag, uint8_t flags, uint8_t is_recover);
    // Widens the totals by a GOP taken into the index; invalid GOPs count nothing.
    void add_to_totals(uint64_t pts, uint16_t duration, uint8_t flags);

    // Header fields, read in place from `header`.
    uint32_t header_flag() const;
    uint32_t header_ver() const;
    uint32_t header_len() const;
    uint32_t header_max_len() const;
    uint8_t header_local_no() const;
    uint32_t header_index_pos() const;
    uint16_t header_gop_num() const;
    bool is_open() const { return fd != platform::no_file; }

    // Read directly by callers; never changed by them.
    uint8_t header[file_header_size] = {};
    uint64_t total_start_pts = 0;
    uint64_t total_end_pts = 0;
    std::map<uint16_t, std::vector<time_element>> time_elements;
    int32_t gop_count = 0;
    std::unique_ptr<gop_index_entry[]> gop_index;  // none until loading succeeds
    platform::file_handle fd = platform::no_file;  // read-only, no_file when closed
    uint32_t rpos = 0;
    uint64_t real_file_size = 0;  // from the last verify_file; bounds every GOP read
    std::string file_name;
    std::filesystem::path file_path;
    bool force_start = false;
    // The scan of a file without an index stopped at max_gop_num GOPs with
    // more of the file left: the index, the totals and the elements end
    // there.
    bool scan_stopped = false;
    // Why the last load_for_init failed, in words ("header invalid
    // (version 7)"); empty after a load that succeeded.
    std::string load_failure;
    // The file as the first load found it: a reopen must find the same
    // file, unchanged when it was finished, grown at most when not.
    platform::file_status listed;
    bool listed_finished = false;

  private:
    void note_listed_file();
    // false, with load_failure, when the open file is not the one listed.
    bool still_the_listed_file();
};

// The file a path leads to opens as a regular file and its first bytes
// are a header that verify_file accepts for some size (a record file cut
// short or grown since is one still): whatever its name or its directory,
// it is a record file. Opened read-only and without
// waiting, as record files are.
bool starts_with_record_header(const std::filesystem::path& path);

// The process-wide buffer that read_frame fills with one GOP's frames; valid
// until the next read_frame on any file.
const uint8_t* gop_buffer_data();
uint32_t gop_buffer_capacity();
void release_gop_buffer();
