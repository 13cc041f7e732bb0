// AAC frames with ADTS headers to MP4 audio samples: the AudioSpecificConfig
// from the first whole header, then each frame without its header.
#include "export/aac_path.h"

#include "codec/adts.h"
#include "common/log.h"
#include "export/sample_time.h"

namespace {

constexpr char audio_rollback_text[] =
    "channel_save_file libmov_h264_write, audio pts %llu rollback %llu sid[%s]";

int32_t create_audio_track(export_task& task, const uint8_t* payload, uint32_t payload_len,
                           uint64_t pts) {
    codec_state& cs = *task.codec;
    const int header = read_aac_config(payload, payload_len, cs.aac_config);
    if (header == aac_pce_unreadable) {
        log_write("record_file_download, aac program_config_element unreadable[%u bytes]",
                  static_cast<unsigned>(payload_len));
        return -1;
    }
    if (header == aac_pce_missing) {
        log_write(
            "record_file_download, aac channel_config 0 without program_config_element[%u bytes]",
            static_cast<unsigned>(payload_len));
        return -1;
    }
    if (header != 0)
        return -1;
    uint8_t config[audio_specific_config_capacity];
    const uint32_t config_len = write_audio_specific_config(cs.aac_config, config);
    task.mp4.audio_track =
        mp4::add_audio_track(task.mp4.writer, mp4_object_aac, cs.aac_config.channel_config, 16,
                             static_cast<int>(cs.aac_config.sample_rate), config, config_len);
    if (task.mp4.audio_track < 0)
        return -1;
    log_write("record_file_download, add audio_track success, extra_data_size[%d]",
              static_cast<int>(config_len));
    task.last_audio_pts = pts;
    return 0;
}

}  // namespace

int32_t write_aac_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                        uint64_t pts) {
    // A frame without a whole header has nothing to describe the track nor a
    // sample to write.
    const uint32_t header_len = adts_header_len(payload, payload_len);
    if (payload_len < header_len) {
        log_write("record_file_download, aac frame too short[%u < %u]",
                  static_cast<unsigned>(payload_len), static_cast<unsigned>(header_len));
        return -1;
    }
    if (task.mp4.audio_track < 0 && create_audio_track(task, payload, payload_len, pts) != 0)
        return -1;

    next_sample_time(pts, task.last_audio_pts, task.audio_dts, audio_rollback_text, task.sid,
                     task.keep_gaps);
    const int64_t dts = static_cast<int64_t>(task.audio_dts);
    // Borrowed inside the export step's batch, like the video samples.
    const mp4_io_part frame{payload + header_len, payload_len - header_len};
    const int r =
        mp4::write_sample_parts(task.mp4.writer, task.mp4.audio_track, &frame, 1, dts, dts, 0);
    if (r != 0 && task.write_error == 0)
        task.write_error = r;
    return 0;
}
