// AAC frames with ADTS headers to MP4 audio samples: the AudioSpecificConfig
// from the first whole header, then each frame without its header.
#include "export/aac_path.h"

#include <algorithm>
#include <cstring>

#include "codec/adts.h"
#include "common/log.h"
#include "export/video_path.h"

namespace {

constexpr char audio_rollback_text[] =
    "channel_save_file libmov_h264_write, audio pts %llu rollback %llu sid[%s]";

// Sampling frequencies of ISO/IEC 14496-3 by sampling_frequency_index.
constexpr uint32_t sampling_frequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                               24000, 22050, 16000, 12000, 11025, 8000,
                                               7350,  0,     0,     0};

// 7 bytes when protection_absent is set, 9 with the CRC.
uint32_t adts_header_len(const uint8_t* payload, uint32_t payload_len) {
    if (payload_len < 2)
        return 7;
    return (payload[1] & 0x01) ? 7 : 9;
}

constexpr int pce_unreadable = -1;
constexpr int pce_missing = -2;

// 0; pce_unreadable when the channels are described by a
// program_config_element that cannot be read whole, pce_missing when
// channel configuration 0 comes without one: no AudioSpecificConfig that
// readers accept describes such a stream (channel configuration 0 and no
// element makes them refuse the whole file).
int read_adts_header(const uint8_t* payload, uint32_t payload_len, aac_config& cfg) {
    cfg = {};
    cfg.object_type = static_cast<uint8_t>((payload[2] >> 6) + 1);
    cfg.sampling_index = static_cast<uint8_t>((payload[2] >> 2) & 0x0F);
    cfg.channel_config = static_cast<uint8_t>(((payload[2] & 0x01) << 2) | (payload[3] >> 6));
    cfg.channels = cfg.channel_config;
    cfg.sample_rate = sampling_frequencies[cfg.sampling_index];
    if (cfg.channel_config != 0)
        return 0;
    if (read_adts_pce(payload, payload_len, cfg) != 0)
        return pce_unreadable;
    return cfg.pce_len > 0 ? 0 : pce_missing;
}

// AudioSpecificConfig: object type, sampling index, channel field, with a
// program_config_element appended when the channels are described by one.
uint32_t build_audio_specific_config(const aac_config& cfg, uint8_t* out) {
    const bool with_pce = cfg.channel_config == 0 && cfg.pce_len > 0;
    const uint8_t channel_field = cfg.pce_len > 0 ? 0 : cfg.channel_config;
    out[0] = static_cast<uint8_t>((cfg.object_type << 3) | (cfg.sampling_index >> 1));
    out[1] = static_cast<uint8_t>(((cfg.sampling_index & 1) << 7) | ((channel_field & 0x0F) << 3));
    if (!with_pce)
        return 2;
    const uint32_t pce_len = std::min<uint32_t>(static_cast<uint32_t>(cfg.pce_len), sizeof cfg.pce);
    std::memcpy(out + 2, cfg.pce, pce_len);
    return 2 + pce_len;
}

int32_t create_audio_track(export_task& task, const uint8_t* payload, uint32_t payload_len,
                           uint64_t pts) {
    codec_state& cs = *task.codec;
    const int header = read_adts_header(payload, payload_len, cs.aac_config);
    if (header == pce_unreadable) {
        log_write("record_file_download, aac program_config_element unreadable[%u bytes]",
                  static_cast<unsigned>(payload_len));
        return -1;
    }
    if (header == pce_missing) {
        log_write(
            "record_file_download, aac channel_config 0 without program_config_element[%u bytes]",
            static_cast<unsigned>(payload_len));
        return -1;
    }
    uint8_t config[2 + sizeof cs.aac_config.pce];
    const uint32_t config_len = build_audio_specific_config(cs.aac_config, config);
    cs.audio_track =
        mp4::add_audio_track(cs.writer, mp4_object_aac, cs.aac_config.channel_config, 16,
                             static_cast<int>(cs.aac_config.sample_rate), config, config_len);
    if (cs.audio_track < 0)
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
    codec_state& cs = *task.codec;
    if (cs.audio_track < 0 && create_audio_track(task, payload, payload_len, pts) != 0)
        return -1;

    next_sample_time(pts, task.last_audio_pts, task.audio_dts, audio_rollback_text, task.sid);
    const int64_t dts = static_cast<int64_t>(task.audio_dts);
    // Borrowed inside the export step's batch, like the video samples.
    const mp4_io_part frame{payload + header_len, payload_len - header_len};
    const int r = mp4::write_sample_parts(cs.writer, cs.audio_track, &frame, 1, dts, dts, 0);
    if (r != 0 && task.write_error == 0)
        task.write_error = r;
    return 0;
}
