// AAC frames with ADTS headers to MP4 audio samples.
#pragma once

#include <cstdint>

#include "export/export_task.h"

int32_t write_aac_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                        uint64_t pts);
