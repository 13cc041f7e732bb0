// H.264 and H.265 access units to MP4 video samples: track creation from
// the parameter sets, the shared start-code and sample-time rules, and the
// samples, which reach the writer as parts over the payload.
#include "export/video_path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codec/decoder_config.h"
#include "codec/nal_types.h"
#include "codec/picture_size.h"
#include "common/bytes.h"
#include "common/log.h"
#include "export/sample_time.h"

std::unique_ptr<uint8_t[]> sample_buffer;
uint32_t sample_buffer_capacity = 0;

namespace {

constexpr char video_rollback_text[] = "record_file_download, video pts %llu rollback %llu sid[%s]";
constexpr uint32_t h264_sps_copy_size = 2052;
constexpr uint32_t h265_vps_copy_size = 1028;
constexpr uint32_t h265_sps_copy_size = 2048;

// tkhd and the visual sample entry hold the size in 16 bits.
constexpr int32_t max_picture_side = 65535;

// The k-th unit of the payload (its start codes at ends), where the walk
// over the units expects its start code: at pos. 0, or -1 when fewer than
// 5 bytes are left there or the start code does not stand there; only the
// first unit can miss it (every later one begins where the one before it
// ends), and that is logged.
int unit_from(const uint8_t* payload, uint32_t payload_len, const std::vector<uint32_t>& ends,
              size_t k, uint32_t pos, nal_unit& unit) {
    if (payload_len - pos < 5)
        return -1;
    if (k < ends.size()) {
        unit = nal_unit_at(payload, payload_len, ends, k);
        if (unit.start == pos)
            return 0;
    }
    log_write("record_file_download, get start_code len failed");
    return -1;
}

enum class nal_search { found, absent, broken };

// Walks the units of the access unit, from its first byte, to the first
// unit of the wanted type: delimiters, SEI and whatever else stands before
// it are passed over. `absent` when the walk reaches the end; `broken`
// when no start code stands where the next unit should begin (also with
// fewer than 5 bytes left), with pos there.
nal_search find_nal_unit(const uint8_t* payload, uint32_t payload_len,
                         const std::vector<uint32_t>& ends, uint8_t (*type_of)(uint8_t),
                         uint8_t wanted, uint32_t& pos, nal_unit& unit) {
    pos = 0;
    for (size_t k = 0; pos < payload_len; ++k) {
        if (unit_from(payload, payload_len, ends, k, pos, unit) != 0)
            return nal_search::broken;
        if (unit.end > unit.begin && type_of(payload[unit.begin]) == wanted)
            return nal_search::found;
        pos = unit.end;
    }
    return nal_search::absent;
}

uint32_t unit_len(const nal_unit& unit) {
    return unit.end - unit.begin;
}

// A track is only made with a size the file can hold and readers accept;
// otherwise the frame is dropped as if it carried no SPS.
bool usable_picture_size(const picture_size& size, uint32_t sps_len) {
    if (size.truncated) {
        log_write("record_file_download, sps too short for the picture size[%u bytes]",
                  static_cast<unsigned>(sps_len));
        return false;
    }
    if (size.width <= 0 || size.height <= 0 || size.width > max_picture_side ||
        size.height > max_picture_side) {
        log_write("record_file_download, sps picture size[%d x %d] unusable",
                  static_cast<int>(size.width), static_cast<int>(size.height));
        return false;
    }
    return true;
}

// The picture size of an SPS unit of the payload (for H.265 with the VPS
// unit, which may be absent: the parser only compares a field with it).
// Parameter sets longer than their copies keep their heads: the parsers
// stop at the cropping fields and read no further than 1024 bytes.
picture_size sps_picture_size(const uint8_t* payload, const nal_unit& sps, const nal_unit* vps,
                              bool h265) {
    uint8_t sps_copy[h264_sps_copy_size];
    const uint32_t sps_len =
        std::min(unit_len(sps), h265 ? h265_sps_copy_size : h264_sps_copy_size);
    std::memcpy(sps_copy, payload + sps.begin, sps_len);
    if (!h265)
        return parse_h264_sps(sps_copy, sps_len);
    uint8_t vps_copy[h265_vps_copy_size];
    const uint32_t vps_len = vps ? std::min(unit_len(*vps), h265_vps_copy_size) : 0;
    if (vps_len > 0)
        std::memcpy(vps_copy, payload + vps->begin, vps_len);
    return parse_h265_sps(vps_copy, vps_len, sps_copy, sps_len);
}

// The writer's first error ends the task in the export step.
void note_write_result(export_task& task, int result) {
    if (result != 0 && task.write_error == 0)
        task.write_error = result;
}

int32_t add_track(export_task& task, uint8_t object_type, const uint8_t* record, int record_len) {
    codec_state& cs = *task.codec;
    task.mp4.video_track =
        mp4::add_video_track(task.mp4.writer, object_type, cs.video_width, cs.video_height, record,
                             static_cast<size_t>(record_len));
    if (task.mp4.video_track < 0) {
        log_write("record_file_download add track failed");
        return -1;
    }
    return 0;
}

int32_t create_h264_track(export_task& task, const uint8_t* payload, uint32_t payload_len,
                          const std::vector<uint32_t>& ends, uint64_t pts) {
    codec_state& cs = *task.codec;
    if (cs.avc_config.sps_count == 0 || cs.avc_config.pps_count == 0)
        return -2;
    if (payload_len < 1)
        return -1;
    uint32_t pos = 0;
    nal_unit unit;
    const nal_search found =
        find_nal_unit(payload, payload_len, ends, h264_nal_type, h264_nal_sps, pos, unit);
    if (found == nal_search::broken) {
        log_write("record_file_download, no-found nalu pos[%d]", static_cast<int>(pos));
        return -1;
    }
    if (found == nal_search::found) {
        const picture_size size = sps_picture_size(payload, unit, nullptr, false);
        if (!usable_picture_size(size, unit_len(unit)))
            return -1;
        cs.video_width = size.width;
        cs.video_height = size.height;
    } else if (cs.video_width <= 0) {
        // Without an SPS in the frame only a stream that goes on (a part
        // after a limit) knows its size.
        return -1;
    }

    uint8_t record[config_record_capacity];
    const int record_len = write_avc_record(cs.avc_config, record, config_record_capacity);
    if (record_len <= 0) {
        log_write("record_file_download wait for sps");
        return -1;
    }
    if (add_track(task, mp4_object_h264, record, record_len) != 0)
        return -1;
    task.last_video_pts = pts;
    return 0;
}

// The VPS and the SPS of the access unit, wherever they stand in it; 0,
// else -1 with the reason logged.
int32_t find_h265_parameter_sets(const uint8_t* payload, uint32_t payload_len,
                                 const std::vector<uint32_t>& ends, nal_unit& vps, nal_unit& sps) {
    if (payload_len < 1) {
        log_write("libmov_h265_add_track failed find vps[%d > %d]", 0,
                  static_cast<int>(payload_len));
        return -1;
    }
    uint32_t pos = 0;
    nal_search found =
        find_nal_unit(payload, payload_len, ends, h265_nal_type, h265_nal_vps, pos, vps);
    if (found == nal_search::broken) {
        log_write("channel_save_file libmov_h265_add_track, vps no-found nalu pos[%d]",
                  static_cast<int>(pos));
        return -1;
    }
    if (found == nal_search::absent) {
        log_write("libmov_h265_add_track failed find vps[%d > %d]", static_cast<int>(pos),
                  static_cast<int>(payload_len));
        return -1;
    }
    found = find_nal_unit(payload, payload_len, ends, h265_nal_type, h265_nal_sps, pos, sps);
    if (found != nal_search::found) {
        log_write("record_file_download, sps no-found nalu pos[%d]", static_cast<int>(pos));
        return -1;
    }
    return 0;
}

// The record can only describe the stream with all three kinds of
// parameter set.
bool hevc_config_complete(const hevc_config& cfg) {
    bool vps = false;
    bool sps = false;
    bool pps = false;
    for (int i = 0; i < cfg.nal_count && i < hevc_max_units; ++i) {
        vps = vps || cfg.units[i].type == h265_nal_vps;
        sps = sps || cfg.units[i].type == h265_nal_sps;
        pps = pps || cfg.units[i].type == h265_nal_pps;
    }
    return vps && sps && pps;
}

int32_t create_h265_track(export_task& task, const uint8_t* payload, uint32_t payload_len,
                          const std::vector<uint32_t>& ends, uint64_t pts) {
    codec_state& cs = *task.codec;
    if (!hevc_config_complete(cs.hevc_config))
        return -2;
    nal_unit vps_at;
    nal_unit sps_at;
    if (find_h265_parameter_sets(payload, payload_len, ends, vps_at, sps_at) == 0) {
        const picture_size size = sps_picture_size(payload, sps_at, &vps_at, true);
        if (!usable_picture_size(size, unit_len(sps_at)))
            return -1;
        cs.video_width = size.width;
        cs.video_height = size.height;
    } else if (cs.video_width <= 0) {
        return -1;  // as for H.264
    }

    uint8_t record[config_record_capacity];
    const int record_len = write_hevc_record(cs.hevc_config, record, config_record_capacity);
    if (record_len <= 0) {
        log_write("record_file_download wait for sps");
        return -1;
    }
    if (add_track(task, mp4_object_h265, record, record_len) != 0)
        return -1;
    task.last_video_pts = pts;
    return 0;
}

// The units and their length prefixes of the sample being written; they
// only grow, like sample_buffer.
std::vector<nal_unit_span> sample_units;
std::vector<uint8_t> unit_lengths;
std::vector<mp4_io_part> sample_parts;

// sample_parts for the units in sample_units: each unit's 4-byte length,
// then its bytes in the payload. false when memory runs out.
bool build_parts(const uint8_t* payload) {
    try {
        unit_lengths.resize(sample_units.size() * 4);
        sample_parts.resize(sample_units.size() * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < sample_units.size(); ++i) {
        uint8_t* length = unit_lengths.data() + i * 4;
        put_u32_be(length, sample_units[i].len);
        sample_parts[i * 2] = mp4_io_part{length, 4};
        sample_parts[i * 2 + 1] =
            mp4_io_part{payload + sample_units[i].offset, sample_units[i].len};
    }
    return true;
}

// Places the sample of the payload (its units in sample_units, as conv
// says) on the video timeline and hands it to the writer. The paths return
// 0 whatever the writer answers; its error stays in the task.
void write_sample_at_next_time(export_task& task, uint64_t pts, const uint8_t* payload,
                               const conversion_result& conv) {
    const uint64_t before = task.last_video_pts;
    if (next_sample_time(pts, task.last_video_pts, task.video_dts, video_rollback_text, task.sid,
                         task.keep_gaps))
        task.trace.gaps.push_back({before, pts});
    const int64_t dts = static_cast<int64_t>(task.video_dts);
    // The key frame of an open GOP that a part carries the GOP before for
    // is decoded from that GOP's first frame on, not from itself.
    const bool carried_before = task.key_after_carried_gop;
    task.key_after_carried_gop = false;
    const int flags = conv.key_flag == 1 && !carried_before ? mp4_sample_key : 0;
    const uint32_t sample_len = conv.error != 0 ? 0 : conv.bytes;
    mp4_writer* w = task.mp4.writer;
    const int track = task.mp4.video_track;
    int rc = 0;
    if (sample_len == 0) {
        rc = mp4::write_sample(w, track, sample_buffer.get(), sample_len, dts, dts, flags);
    } else if (!build_parts(payload)) {
        rc = mp4_error_no_memory;
    } else {
        rc = mp4::write_sample_parts(w, track, sample_parts.data(), sample_parts.size(), dts, dts,
                                     flags);
    }
    note_write_result(task, rc);
}

// A payload whose start codes could not be stored has no sample; the task
// ends as if the writer had run out of memory.
int32_t frame_without_scan(export_task& task) {
    note_write_result(task, mp4_error_no_memory);
    return -1;
}

// Whether an SPS in the payload gives another picture size than the
// track's; an SPS whose size cannot be read says nothing.
bool picture_size_changes(const export_task& task, const uint8_t* payload, uint32_t payload_len,
                          const std::vector<uint32_t>& ends, bool h265) {
    uint8_t (*type_of)(uint8_t) = h265 ? h265_nal_type : h264_nal_type;
    uint32_t pos = 0;
    nal_unit sps;
    if (find_nal_unit(payload, payload_len, ends, type_of, h265 ? h265_nal_sps : h264_nal_sps, pos,
                      sps) != nal_search::found) {
        return false;
    }
    nal_unit vps;
    const bool have_vps = h265 && find_nal_unit(payload, payload_len, ends, type_of, h265_nal_vps,
                                                pos, vps) == nal_search::found;
    const picture_size size = sps_picture_size(payload, sps, have_vps ? &vps : nullptr, h265);
    const codec_state& cs = *task.codec;
    if (size.truncated || size.width <= 0 || size.height <= 0)
        return false;
    if (size.width == cs.video_width && size.height == cs.video_height)
        return false;
    log_write("record_file_download, picture size change[%d x %d --> %d x %d]",
              static_cast<int>(cs.video_width), static_cast<int>(cs.video_height),
              static_cast<int>(size.width), static_cast<int>(size.height));
    return true;
}

template <class Config>
using split_fn = conversion_result (*)(const uint8_t*, uint32_t, const std::vector<uint32_t>&,
                                       Config&, uint32_t, std::vector<nal_unit_span>&);
using create_track_fn = int32_t (*)(export_task&, const uint8_t*, uint32_t,
                                    const std::vector<uint32_t>&, uint64_t);

// A frame of either codec: split into its units from the scan (the
// parameter sets collected into cfg), the track from the first frame that
// can make it (0, else the frame is dropped with create_track's result),
// then the sample, when the frame holds a picture of the track's size.
template <class Config>
int32_t write_video_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                          uint64_t pts, const annexb_scan* scan, Config& cfg,
                          split_fn<Config> split, create_track_fn create_track, bool h265) {
    if (!scan)
        return frame_without_scan(task);
    const conversion_result conv = split(payload, payload_len, scan->start_code_ends, cfg,
                                         sample_buffer_capacity, sample_units);
    if (task.mp4.video_track < 0) {
        const int32_t r = create_track(task, payload, payload_len, scan->start_code_ends, pts);
        if (r != 0) {
            if (conv.key_flag != 0)
                task.trace.lost_pictures += 1;
            return r;
        }
    } else if (picture_size_changes(task, payload, payload_len, scan->start_code_ends, h265)) {
        return video_picture_size_changed;
    }
    // Parameter sets, SEI or delimiters alone make no picture: a sample of
    // them would show nothing. (Their parameter sets are collected.)
    if (conv.key_flag == 0)
        return video_frame_without_picture;
    write_sample_at_next_time(task, pts, payload, conv);
    return 0;
}

}  // namespace

bool grow_sample_buffer(uint32_t needed) {
    if (needed <= sample_buffer_capacity)
        return true;
    sample_buffer.reset();
    sample_buffer_capacity = 0;
    try {
        sample_buffer = std::make_unique_for_overwrite<uint8_t[]>(needed);
    } catch (const std::bad_alloc&) {
        return false;
    }
    sample_buffer_capacity = needed;
    return true;
}

const annexb_scan* scan_payload(const uint8_t* payload, uint32_t payload_len,
                                const uint8_t* pattern, size_t pattern_len) {
    static annexb_scan scan;  // only grows, like sample_buffer
    if (!scan_annexb(payload, payload_len, pattern, pattern_len, scan))
        return nullptr;
    return &scan;
}

int32_t write_h264_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts) {
    return write_h264_frame(task, payload, payload_len, pts, scan_payload(payload, payload_len));
}

int32_t write_h265_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts) {
    return write_h265_frame(task, payload, payload_len, pts, scan_payload(payload, payload_len));
}

int32_t write_h264_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts, const annexb_scan* scan) {
    // The record's length field: the samples carry 4-byte lengths.
    avc_config& cfg = task.codec->avc_config;
    cfg.nal_length_size = 4;
    return write_video_frame(task, payload, payload_len, pts, scan, cfg, split_annexb_h264,
                             create_h264_track, false);
}

int32_t write_h265_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts, const annexb_scan* scan) {
    hevc_config& cfg = task.codec->hevc_config;
    cfg.configuration_version = 1;
    cfg.length_size_minus_one = 3;
    return write_video_frame(task, payload, payload_len, pts, scan, cfg, split_annexb_h265,
                             create_h265_track, true);
}

int get_start_code_len(const uint8_t* data, uint32_t length, uint32_t& start_len,
                       uint32_t& nal_len) {
    annexb_scan scan;
    nal_unit unit;
    if (!scan_annexb(data, length, nullptr, 0, scan) ||
        unit_from(data, length, scan.start_code_ends, 0, 0, unit) != 0) {
        return -1;
    }
    start_len = unit.begin - unit.start;
    nal_len = unit_len(unit);
    return 0;
}
