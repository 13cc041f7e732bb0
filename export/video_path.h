// H.264 and H.265 frames to MP4 video samples, and the pieces the paths
// share: the payload's scan and sample_buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/annexb_scan.h"
#include "export/export_task.h"

// A video payload is scanned once for its start codes (and the time
// marker), and its sample goes to the writer as the units' lengths and
// their bytes in the payload, which are not copied; the export step writes
// each GOP's samples in one batch. A sample holds at most
// sample_buffer_capacity bytes.
extern std::unique_ptr<uint8_t[]> sample_buffer;
extern uint32_t sample_buffer_capacity;
// Grows sample_buffer to exactly `needed` bytes when it is smaller; false
// when memory runs out (the buffer is then released).
bool grow_sample_buffer(uint32_t needed);

// 0 when the frame was written as a sample; negative when it was not: -1
// no track can be made from it (yet), -2 no parameter set collected yet,
// and these two.
constexpr int32_t video_frame_without_picture = -3;  // no slice of a picture in it
constexpr int32_t video_picture_size_changed = -4;   // its SPS gives another size than the track's
int32_t write_h264_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts);
int32_t write_h265_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts);
// The payload's start codes, and the first occurrence of a pattern when one
// is given, in one pass (scan_annexb) into a process-wide scan that only
// grows; valid until the next call. nullptr when they cannot be stored.
const annexb_scan* scan_payload(const uint8_t* payload, uint32_t payload_len,
                                const uint8_t* pattern = nullptr, size_t pattern_len = 0);
// write_h264_frame and write_h265_frame with the payload's scan_payload.
// Without one (nullptr) the frame has no sample: -1, and the task takes
// mp4_error_no_memory as its write error.
int32_t write_h264_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts, const annexb_scan* scan);
int32_t write_h265_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                         uint64_t pts, const annexb_scan* scan);
// The first unit of the bytes as the track creation's walk reads it: the
// length of the start code at data (3, or 4 for 00 00 00 01) and of the
// unit's bytes up to the next start code. -1 when there are fewer than 5
// bytes or no start code at data (logged).
int get_start_code_len(const uint8_t* data, uint32_t length, uint32_t& start_len,
                       uint32_t& nal_len);
