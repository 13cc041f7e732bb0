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
        mp4::add_audio_track(task.mp4.writer, mp4_object_aac, cs.aac_config.channels, 16,
                             static_cast<int>(cs.aac_config.sample_rate), config, config_len);
    if (task.mp4.audio_track < 0)
        return -1;
    log_write("record_file_download, add audio_track success, extra_data_size[%d]",
              static_cast<int>(config_len));
    task.last_audio_pts = pts;
    return 0;
}

// Whether a frame of the running track belongs to it: its header gives the
// track's format. A frame that gives another is dropped, unless the frame
// before it gave the same other format: then the stream changed.
int32_t check_track_format(export_task& task, const adts_frame_header& h) {
    codec_state& cs = *task.codec;
    const adts_stream_format format = stream_format_of(h);
    if (format == stream_format_of(cs.aac_config)) {
        cs.audio_format_pending = false;
        return 0;
    }
    if (cs.audio_format_pending && format == cs.pending_audio_format) {
        log_write("record_file_download, aac format change[%u %u %u --> %u %u %u]",
                  cs.aac_config.object_type, cs.aac_config.sampling_index,
                  cs.aac_config.channel_config, format.object_type, format.sampling_index,
                  format.channel_config);
        return audio_format_changed;
    }
    log_write("record_file_download, aac header differs from the track[%u %u %u]",
              format.object_type, format.sampling_index, format.channel_config);
    cs.audio_format_pending = true;
    cs.pending_audio_format = format;
    return audio_frame_dropped;
}

}  // namespace

int32_t write_aac_frame(export_task& task, const uint8_t* payload, uint32_t payload_len,
                        uint64_t pts) {
    // A frame without a whole header has nothing to describe the track nor a
    // sample to write.
    const uint32_t header_len = adts_header_len(payload, payload_len);
    adts_frame_header h;
    if (payload_len < header_len || !read_adts_header(payload, payload_len, h)) {
        log_write("record_file_download, aac frame too short[%u < %u]",
                  static_cast<unsigned>(payload_len), static_cast<unsigned>(header_len));
        return audio_frame_dropped;
    }
    // Without its sync word the header is not one: damage, not a frame.
    if (!h.syncword) {
        log_write("record_file_download, aac frame without sync word[%02x %02x]", payload[0],
                  payload[1]);
        return audio_frame_dropped;
    }
    if (task.mp4.audio_track < 0) {
        if (create_audio_track(task, payload, payload_len, pts) != 0)
            return audio_frame_dropped;
    } else if (const int32_t rc = check_track_format(task, h); rc != 0) {
        return rc;
    }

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
