// AAC frames with ADTS headers to MP4 audio samples.
#pragma once

#include <cstdint>

#include "export/export_task.h"

// 0 when the frame was written as a sample; audio_frame_dropped when it
// could not be (no whole ADTS header, no sync word, a header the track's
// configuration does not describe, no track); audio_format_changed when
// it is the second frame in a row whose header gives the same other
// format: the stream changed, which the track cannot follow (the frame is
// not written; the first of the two was dropped).
constexpr int32_t audio_frame_dropped = -1;
constexpr int32_t audio_format_changed = -2;
int32_t write_aac_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                        uint64_t pts);
