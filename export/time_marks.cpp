// The recording time tags and the clock cues: 16-bit length and the local
// date text, one per recording second.
#include "export/time_marks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "catalog/date_text.h"
#include "common/bytes.h"
#include "export/export_task.h"

void write_clock_cue(export_task& task, uint64_t pts) {
    codec_state& cs = *task.codec;
    const uint64_t second = pts / 1000;
    if (task.mp4.clock_track >= 0 && second == task.mp4.clock_second)
        return;
    if (task.mp4.clock_track < 0) {
        task.mp4.clock_track =
            mp4::add_text_track(task.mp4.writer, cs.video_width, cs.video_height);
        if (task.mp4.clock_track < 0)
            return;  // tried again with the next frame
    }
    const std::string text = format_recorder_text(pts);
    uint8_t sample[2 + 64];
    const size_t len = std::min(text.size(), sizeof sample - 2);
    put_u16_be(sample, static_cast<uint16_t>(len));
    std::memcpy(sample + 2, text.data(), len);
    const auto dts = static_cast<int64_t>(task.video_dts);
    const int r =
        mp4::write_sample(task.mp4.writer, task.mp4.clock_track, sample, 2 + len, dts, dts, 0);
    if (r != 0 && task.write_error == 0)
        task.write_error = r;
    task.mp4.clock_second = second;
}

void write_time_marks(export_task& task, uint64_t pts) {
    // A failure leaves the file without its date, which the trace still holds.
    if (task.presented.pictures == 1) {
        mp4::set_recording_time(task.mp4.writer, format_iso_local_text(pts));
        mp4::set_creation_time(task.mp4.writer, pts);
    }
    if (task.clock_track)
        write_clock_cue(task, pts);
}
