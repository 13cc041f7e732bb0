// The record-directory maker: timestamps, GOP grouping, file splitting and
// the damage a test asks for, on top of the record-file writer.
#include "tools/maker/record_maker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

#include "codec/annexb_scan.h"
#include "codec/nal_types.h"
#include "common/platform.h"
#include "storage/record_format.h"

namespace {

// At 48000 Hz one such frame lasts 1024 * 1000 / 48000, about 21.3 ms.
constexpr uint32_t aac_samples_per_frame = 1024;
constexpr uint64_t gop_header_bytes_v2 = 26;
// Identifies our SEI payload; no zero byte, so it never needs escaping.
constexpr char marker_uuid[] = "time-marker-sei!";

uint8_t video_frame_type(es_codec codec) {
    return codec == es_codec::h265 ? frame_type_h265 : frame_type_h264;
}

// A start code at the very end of the payload has no header byte to read, hence the test of left.
// Only the first byte is looked at, so left may run past the end of this NAL unit.
bool is_picture_nal(const uint8_t* nal, std::size_t left, es_codec codec) {
    if (left == 0)
        return false;
    if (codec == es_codec::h264)
        return h264_is_slice(h264_nal_type(nal[0]));
    return h265_is_picture(h265_nal_type(nal[0]));
}

// Position of the start code (with its leading zero, if any) of the first
// picture NAL unit, or the payload size when there is none.
std::size_t first_picture_start(const std::vector<uint8_t>& p, es_codec codec) {
    const auto len = static_cast<uint32_t>(p.size());
    annexb_scan scan;
    // A failed scan gives the same result as a payload without a picture: insert_sei_text then
    // appends its SEI at the end.
    if (!scan_annexb(p.data(), len, nullptr, 0, scan))
        return p.size();
    for (std::size_t k = 0; k < scan.start_code_ends.size(); ++k) {
        const nal_unit u = nal_unit_at(p.data(), len, scan.start_code_ends, k);
        // u.begin is the NAL header byte, while u.start is where its start code begins. Returning
        // u.start keeps the start code attached to the picture when something is inserted before
        // it.
        if (is_picture_nal(p.data() + u.begin, p.size() - u.begin, codec))
            return u.start;
    }
    return p.size();
}

// Inserts emulation-prevention bytes so that no start code appears inside.
std::vector<uint8_t> escape_rbsp(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    // Length of the run of zero bytes at the end of out. With it 00 00 01 becomes 00 00 03 01, and
    // 00 00 00 00 becomes 00 00 03 00 00.
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The inserted 3 ends the run; b itself is counted afresh below, so a zero written
            // after it starts a new run of one.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Builds the message unescaped, then escapes it, and only then joins it to the start code and NAL
// header. The start code must stay out of escape_rbsp, which would break it up, and the size field
// counts the bytes before escaping.
std::vector<uint8_t> sei_nal(es_codec codec, const std::string& text) {
    std::vector<uint8_t> rbsp;
    rbsp.push_back(5);  // user_data_unregistered
    std::size_t size = 16 + text.size();
    // The size is written as a 255 for each full 255, then the remainder: a text of 300 bytes
    // makes 316, written as 255, 61. A size of exactly 255 is written as 255, 0, so the closing
    // byte is always below 255.
    for (; size >= 255; size -= 255)
        rbsp.push_back(255);
    rbsp.push_back(static_cast<uint8_t>(size));
    // The array also holds the literal's terminating zero; taking 16 bytes leaves it out.
    rbsp.insert(rbsp.end(), marker_uuid, marker_uuid + 16);
    rbsp.insert(rbsp.end(), text.begin(), text.end());
    rbsp.push_back(0x80);  // rbsp_trailing_bits

    std::vector<uint8_t> nal = {0, 0, 0, 1};
    // The H.264 header is one byte, and the bare type leaves nal_ref_idc at 0. The H.265 header is
    // two bytes, with the type one bit up from the bottom of the first, hence the shift.
    if (codec == es_codec::h264) {
        nal.push_back(h264_nal_sei);
    } else {
        nal.push_back(static_cast<uint8_t>(h265_nal_prefix_sei << 1));
        nal.push_back(1);  // nuh_temporal_id_plus1
    }
    const std::vector<uint8_t> escaped = escape_rbsp(rbsp);
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    return nal;
}

// Size of a GOP as --split-bytes counts it: its header, and a header and payload for each frame.
// The file's own header and index are not part of it.
uint64_t frame_bytes(const rec_gop& gop) {
    uint64_t n = gop_header_bytes_v2;
    for (const rec_frame& f : gop.frames)
        n += frame_header_size + f.payload.size();
    return n;
}

// Distance in ms from the GOP's pts to its latest frame, so that frame's own length is not
// included. Starting from gop.pts keeps the subtraction from going below zero and gives 0 for a
// GOP without frames. A span of 70 s is stored as 65535, the most the field holds.
uint16_t span_of(const rec_gop& gop) {
    uint64_t last = gop.pts;
    for (const rec_frame& f : gop.frames)
        last = std::max(last, f.pts);
    return static_cast<uint16_t>(std::min<uint64_t>(last - gop.pts, 65535));
}

// Each time is worked out from the frame's index, not by adding up a rounded step, so rounding
// errors do not pile up: 30 fps gives offsets 0, 33, 67, 100. A rate that is not positive counts
// as 25.
std::vector<uint64_t> video_times(const maker_options& o, std::size_t count) {
    std::vector<uint64_t> t(count);
    const double step = 1000.0 / (o.fps > 0 ? o.fps : 25.0);
    for (std::size_t i = 0; i < count; ++i) {
        t[i] = o.start_pts + static_cast<uint64_t>(std::llround(static_cast<double>(i) * step));
    }
    return t;
}

// Multiplies before dividing, so the fraction is dropped once per frame and does not accumulate:
// at 44100 Hz the offsets are 0, 23, 46, 69.
std::vector<uint64_t> audio_times(const maker_options& o, const maker_input& in) {
    std::vector<uint64_t> t(in.audio.size());
    const uint64_t rate = in.sample_rate > 0 ? static_cast<uint64_t>(in.sample_rate) : 44100;
    for (std::size_t j = 0; j < t.size(); ++j) {
        t[j] = o.start_pts + j * aac_samples_per_frame * 1000 / rate;
    }
    return t;
}

// at and in.audio run in parallel, so j must be a valid index into both. The payload keeps its
// ADTS header.
rec_frame audio_frame(const maker_input& in, const std::vector<uint64_t>& at, std::size_t j) {
    return rec_frame{at[j], frame_type_aac, in.audio[j]};
}

// GOPs of audio alone, audio_gop_ms long each.
std::vector<rec_gop> audio_only_gops(const maker_options& o, const maker_input& in) {
    const std::vector<uint64_t> at = audio_times(o, in);
    // A length of 0 would open a new GOP for each frame, so it counts as 1000 ms.
    const uint64_t len = o.audio_gop_ms ? o.audio_gop_ms : 1000;
    std::vector<rec_gop> gops;
    for (std::size_t j = 0; j < at.size(); ++j) {
        // The limit is counted from the GOP's own first frame, not from a fixed grid. At 44100 Hz
        // and 1000 ms the frame at 998 still joins the first GOP, the one at 1021 opens the
        // second, and the third can begin from 2021.
        if (gops.empty() || at[j] >= gops.back().pts + len) {
            gops.emplace_back();
            gops.back().pts = at[j];
        }
        gops.back().frames.push_back(audio_frame(in, at, j));
    }
    return gops;
}

// Nineteen digits at most reach 9999999999999999999, which fits in 64 bits, so the loop needs no
// overflow test.
bool text_to_u64(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    // value changes while the digits are read, so after a failure it may hold a partial number:
    // "2021-12-08 09:58:16" is 19 characters long and stops at the first '-' with 2021 in it.
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Three digits are a minimum, not a limit: 7 gives "_007.bin" and 1000 gives "_1000.bin". Even a
// 20-digit number fits the buffer.
std::string file_name_for(const std::string& name, std::size_t k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%03zu.bin", k);
    return name + buf;
}

// The GOP and its frames move by the same amount, so a duration computed earlier stays right.
void shift_gop(rec_gop& gop, uint64_t by) {
    gop.pts += by;
    for (rec_frame& f : gop.frames)
        f.pts += by;
}

// Changes one frame at most; a GOP of audio alone is left as it is, a case check_damage refuses
// beforehand.
void mark_first_video_frame(rec_gop& gop, const time_marker& m, es_codec codec) {
    for (rec_frame& f : gop.frames) {
        if (f.type == frame_type_aac)
            continue;
        const uint64_t value = m.own_pts ? f.pts : m.ts;
        f.payload = insert_sei_text(f.payload, codec, "{\"ts\":" + std::to_string(value) + "}");
        return;
    }
}

// Flags, markers and the file's gap shift for GOP number n.
void finish_gop(const maker_options& o, rec_gop& gop, int n, uint64_t shift) {
    // The shift must come first: markers that carry the frame's own pts read f.pts below and have
    // to show the time that is written to the file.
    shift_gop(gop, shift);
    if (std::find(o.invalid_gops.begin(), o.invalid_gops.end(), n) != o.invalid_gops.end()) {
        gop.flags |= gop_flag_invalid;
    }
    // Each insertion goes directly before the first picture, so several markers for one GOP follow
    // one another in option order, and one from mark_every_frame comes after them.
    for (const time_marker& m : o.markers) {
        if (m.gop == n)
            mark_first_video_frame(gop, m, o.codec);
    }
    if (o.mark_every_frame) {
        for (rec_frame& f : gop.frames) {
            if (f.type == frame_type_aac)
                continue;
            f.payload =
                insert_sei_text(f.payload, o.codec, "{\"ts\":" + std::to_string(f.pts) + "}");
        }
    }
    gop.tag = o.tag;
}

}  // namespace

// Puts the SEI between whatever precedes the first picture, such as parameter sets, and the
// picture itself. With no picture found, at is the payload's size and the SEI goes at the end.
std::vector<uint8_t> insert_sei_text(const std::vector<uint8_t>& payload, es_codec codec,
                                     const std::string& text) {
    const std::size_t at = first_picture_start(payload, codec);
    const std::vector<uint8_t> sei = sei_nal(codec, text);
    std::vector<uint8_t> out(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), sei.begin(), sei.end());
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at), payload.end());
    return out;
}

// Text of digits alone is tried first and taken as a pts in ms, so "20211208" is a pts and not a
// date. Anything else must give all six date and time fields.
bool parse_start_text(const std::string& text, uint64_t& pts) {
    if (text_to_u64(text, pts))
        return true;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) {
        return false;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value is the C library's way of asking it to work out whether daylight saving
    // time applies.
    tm.tm_isdst = -1;
    // Seconds since the epoch; zero and below are refused, as a failed conversion or a time too
    // early for an unsigned pts. The result is scaled to ms.
    const int64_t t = platform::make_local_time(tm);
    if (t <= 0)
        return false;
    pts = static_cast<uint64_t>(t) * 1000;
    return true;
}

// Either stream may be left out, but not both, and a stream that is named must yield at least one
// unit.
bool load_maker_input(const maker_options& o, maker_input& in, std::string& error) {
    in = maker_input{};
    in.codec = o.codec;
    std::vector<uint8_t> bytes;
    if (!o.video.empty()) {
        if (!read_file_bytes(o.video, bytes)) {
            error = "cannot read " + platform::path_text(o.video);
            return false;
        }
        in.video = split_access_units(bytes, o.codec);
        if (in.video.empty()) {
            error = "no access units in " + platform::path_text(o.video);
            return false;
        }
    }
    if (!o.audio.empty()) {
        if (!read_file_bytes(o.audio, bytes)) {
            error = "cannot read " + platform::path_text(o.audio);
            return false;
        }
        in.audio = split_adts_frames(bytes);
        if (in.audio.empty()) {
            error = "no ADTS frames in " + platform::path_text(o.audio);
            return false;
        }
        // The first frame's rate is used to time the whole stream. It has to be positive, because
        // audio_times divides by it.
        in.sample_rate = adts_sample_rate(in.audio.front());
        if (in.sample_rate <= 0) {
            error = "unknown sample rate in " + platform::path_text(o.audio);
            return false;
        }
    }
    if (in.video.empty() && in.audio.empty()) {
        error = "no --video and no --audio given";
        return false;
    }
    // Copies first: inserting a vector's own range into it moves the
    // elements away when it grows, leaving empty frames to be copied.
    const std::vector<access_unit> video_once = in.video;
    const std::vector<std::vector<uint8_t>> audio_once = in.audio;
    // The first playing is already in place, so repeat 3 appends two copies. Each stream continues
    // straight after its own end, even when audio and video differ in length.
    for (int r = 1; r < o.repeat; ++r) {
        in.video.insert(in.video.end(), video_once.begin(), video_once.end());
        in.audio.insert(in.audio.end(), audio_once.begin(), audio_once.end());
    }
    return true;
}

namespace {

// Video GOPs from key frame to key frame, each with the audio of its span
// interleaved by time; a video frame goes before audio of the same instant
// so that the GOP opens with its key frame.
std::vector<rec_gop> video_gops(const maker_options& o, const maker_input& in) {
    const std::vector<uint64_t> vt = video_times(o, in.video.size());
    const std::vector<uint64_t> at = audio_times(o, in);
    const uint8_t type = video_frame_type(in.codec);
    std::vector<rec_gop> gops;
    std::size_t j = 0;  // next audio frame
    for (std::size_t i = 0; i < in.video.size();) {
        std::size_t end = i + 1;
        // Only frames after the first are tested for key, so a stream that does not open with a
        // key frame still begins a GOP at frame 0.
        while (end < in.video.size() && !in.video[end].key)
            ++end;
        // The last GOP has no successor, and the largest value lets it take all the audio that
        // remains.
        const uint64_t next =
            end < in.video.size() ? vt[end] : std::numeric_limits<uint64_t>::max();
        rec_gop gop;
        gop.pts = vt[i];
        for (std::size_t v = i; v < end; ++v) {
            // Audio is taken up to, but not including, the next video frame, and j runs on across
            // GOPs so that each audio frame is placed once. At 25 fps and 44100 Hz the order is
            // video 0, audio 0, audio 23, video 40, audio 46, audio 69, video 80.
            const uint64_t until = v + 1 < end ? vt[v + 1] : next;
            gop.frames.push_back(rec_frame{vt[v], type, in.video[v].data});
            while (j < at.size() && at[j] < until)
                gop.frames.push_back(audio_frame(in, at, j++));
        }
        gops.push_back(std::move(gop));
        i = end;
    }
    return gops;
}

// The damage asked for must land somewhere: a GOP number past the
// recording, an invalid flag that version 1 has no field for, or a marker
// without a video frame to carry it would leave the files undamaged.
bool check_damage(const maker_options& o, const maker_input& in, std::size_t gop_count,
                  std::string& error) {
    for (int n : o.invalid_gops) {
        if (n < 0 || static_cast<std::size_t>(n) >= gop_count) {
            error = "invalid GOP " + std::to_string(n) + " is not among the " +
                    std::to_string(gop_count) + " GOPs";
            return false;
        }
        if (o.ver == 1) {
            error =
                "format version 1 has no GOP flags to mark GOP " + std::to_string(n) + " invalid";
            return false;
        }
    }
    // With video present, each GOP from video_gops holds at least one video frame, so beyond this
    // test a marker only needs a valid GOP number.
    const bool markers = !o.markers.empty() || o.mark_every_frame;
    if (markers && in.video.empty()) {
        error = "time markers need a video stream to carry them";
        return false;
    }
    for (const time_marker& m : o.markers) {
        if (m.gop < 0 || static_cast<std::size_t>(m.gop) >= gop_count) {
            error = "marker GOP " + std::to_string(m.gop) + " is not among the " +
                    std::to_string(gop_count) + " GOPs";
            return false;
        }
    }
    return true;
}

}  // namespace

// Durations are filled in last because span_of needs the complete list of frames, audio included.
std::vector<rec_gop> build_gops(const maker_options& o, const maker_input& in) {
    std::vector<rec_gop> gops = in.video.empty() ? audio_only_gops(o, in) : video_gops(o, in);
    for (rec_gop& gop : gops)
        gop.duration = span_of(gop);
    return gops;
}

// Works in memory only: groups the frames, checks the requested damage against the GOP count, then
// deals the GOPs out to files. Nothing is written to disk here.
bool plan_records(const maker_options& o, const maker_input& in, std::vector<made_file>& files,
                  std::string& error) {
    files.clear();
    std::vector<rec_gop> gops = build_gops(o, in);
    if (gops.empty()) {
        error = "nothing to write";
        return false;
    }
    if (!check_damage(o, in, gops.size(), error))
        return false;
    // With an index, stored or empty, a file may hold no more than max_gop_num GOPs; 0 stands for
    // no such limit.
    const std::size_t index_limit = o.index == rec_index::none ? 0 : max_gop_num;
    uint64_t bytes = 0;
    for (std::size_t n = 0; n < gops.size(); ++n) {
        const uint64_t size = frame_bytes(gops[n]);
        // Decided before the GOP is added. With file_bytes 1000 and GOPs of 600, 300 and 200, the
        // first two share a file at 900 and the third opens the next, as 1100 is too much. A GOP
        // larger than the limit still gets a file, alone.
        const bool split =
            !files.empty() &&
            ((o.gops_per_file > 0 &&
              files.back().spec.gops.size() >= static_cast<std::size_t>(o.gops_per_file)) ||
             (o.file_bytes > 0 && bytes + size > o.file_bytes) ||
             (index_limit > 0 && files.back().spec.gops.size() >= index_limit));
        if (files.empty() || split) {
            made_file f;
            f.path = o.out_dir / platform::text_path(file_name_for(o.name, files.size()));
            f.spec.ver = o.ver;
            f.spec.index = o.index;
            f.spec.finished = o.finished;
            f.spec.local_no = o.local_no;
            files.push_back(std::move(f));
            bytes = 0;
        }
        bytes += size;
        rec_gop& gop = gops[n];
        // The current file is already in the list, hence the - 1: a gap of 5000 moves the GOPs of
        // the first three files by 0, 5000 and 10000. n counts over all files.
        finish_gop(o, gop, static_cast<int>(n), (files.size() - 1) * o.gap_ms);
        files.back().spec.gops.push_back(std::move(gop));
    }
    // front and back are valid because a file is created only when a GOP is about to go into it.
    // The times already include the gap shift.
    for (made_file& f : files) {
        f.start_pts = f.spec.gops.front().pts;
        f.end_pts = f.spec.gops.back().pts + f.spec.gops.back().duration;
    }
    return true;
}

// Input and options are checked in full before the directory is created, so a refused request
// leaves the disk untouched.
bool make_records(const maker_options& o, std::vector<made_file>& files, std::string& error) {
    maker_input in;
    if (!load_maker_input(o, in, error))
        return false;
    if (!plan_records(o, in, files, error))
        return false;
    // The error_code form reports failure here instead of throwing, and a directory that already
    // exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(o.out_dir, ec);
    if (ec) {
        error = "cannot create " + platform::path_text(o.out_dir) + ": " + ec.message();
        return false;
    }
    for (const made_file& f : files) {
        if (!write_record_file(f.path, f.spec)) {
            error = "cannot write " + platform::path_text(f.path) +
                    " (a record file holds at most 2 GiB: use --split-bytes)";
            return false;
        }
    }
    return true;
}
