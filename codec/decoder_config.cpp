// The AVC and HEVC decoder configuration records from the stored
// parameter sets: avcC with its high-profile extension, hvcC with its
// header fields read from the VPS and SPS.
#include "codec/decoder_config.h"

#include <cstring>

#include "codec/nal_types.h"
#include "codec/param_sets.h"
#include "common/bytes.h"

namespace {

// Appends a 16-bit length and the unit; false when it does not fit.
bool put_sized(uint8_t* out, uint32_t capacity, uint32_t& pos, const uint8_t* data, uint16_t n) {
    // The sum is taken in 64 bits so that a large pos cannot wrap around and pass the check. On
    // failure neither out nor pos changes.
    if (uint64_t{pos} + 2 + n > capacity)
        return false;
    put_u16_be(out + pos, n);
    std::memcpy(out + pos + 2, data, n);
    pos += 2u + n;
    return true;
}

// profile_idc values whose AVCDecoderConfigurationRecord carries the
// chroma format and bit depths (ISO/IEC 14496-15).
bool avc_record_has_chroma_info(uint32_t profile_idc) {
    return profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144;
}

// Saturates instead of masking: with width 3, a value of 8 becomes 7, where a mask would turn it
// into 0.
uint8_t field_bits(uint32_t v, int width) {
    uint32_t max = (1u << width) - 1;
    return static_cast<uint8_t>(v > max ? max : v);
}

// Takes the first stored VPS and the first stored SPS. The SPS is preferred because it carries the
// profile, tier and level as well as the chroma format, bit depths and layer count. With a VPS
// alone only the former are filled, and the latter keep what cfg already held.
void fill_hevc_header(hevc_config& cfg) {
    const hevc_config::unit* vps = nullptr;
    const hevc_config::unit* sps = nullptr;
    for (int i = 0; i < cfg.nal_count && i < hevc_max_units; ++i) {
        const hevc_config::unit& u = cfg.units[i];
        // An entry outside the bytes in use is passed over, so the reads below stay within the
        // store.
        if (!in_store(u.offset, u.len, cfg.used, hevc_store_bytes))
            continue;
        if (!vps && u.type == h265_nal_vps)
            vps = &u;
        if (!sps && u.type == h265_nal_sps)
            sps = &u;
    }
    h265_profile_tier_level ptl;
    if (sps) {
        h265_sps_fields s = read_h265_sps_fields(cfg.store + sps->offset, sps->len);
        ptl = s.head.ptl;
        cfg.chroma_format_idc = field_bits(s.head.chroma_format_idc, 2);
        cfg.bit_depth_luma_minus8 = field_bits(s.bit_depth_luma_minus8, 3);
        cfg.bit_depth_chroma_minus8 = field_bits(s.bit_depth_chroma_minus8, 3);
        // The SPS codes the count less one, so 0 there means one temporal layer.
        cfg.num_temporal_layers = field_bits(s.head.max_sub_layers_minus1 + 1, 3);
        cfg.temporal_id_nested = static_cast<uint8_t>(s.head.temporal_id_nesting);
    } else if (vps) {
        ptl = read_h265_vps_head(cfg.store + vps->offset, vps->len).ptl;
    }
    cfg.general_profile_space = ptl.profile_space;
    cfg.general_tier_flag = ptl.tier_flag;
    cfg.general_profile_idc = ptl.profile_idc;
    cfg.general_profile_compatibility_flags = ptl.compatibility_flags;
    cfg.general_constraint_indicator_flags = ptl.constraint_flags;
    cfg.general_level_idc = ptl.level_idc;
    // Unknown without the VUI and PPS: 0 is the record's "not given".
    cfg.min_spatial_segmentation_idc = 0;
    cfg.parallelism_type = 0;
    cfg.avg_frame_rate = 0;
    cfg.constant_frame_rate = 0;
}

// The fixed part ends with the array count at offset 22, so the first array starts at 23.
constexpr uint32_t hevc_record_header_bytes = 23;

// Writes bytes 0 to 22 without checking room; the caller has already made sure that out holds
// them. Fields are masked to their widths so that an oversized one cannot spill into its
// neighbours.
void put_hevc_header(const hevc_config& cfg, uint8_t* out, uint8_t num_arrays) {
    // An unset version would make readers take the record for Annex-B bytes.
    out[0] = cfg.configuration_version ? cfg.configuration_version : 1;
    out[1] =
        static_cast<uint8_t>((cfg.general_profile_space & 3) << 6 |
                             (cfg.general_tier_flag & 1) << 5 | (cfg.general_profile_idc & 0x1F));
    put_u32_be(out + 2, cfg.general_profile_compatibility_flags);
    // The 48 constraint bits are split: the upper 16 go to bytes 6 and 7, the lower 32 to bytes 8
    // to 11.
    put_u16_be(out + 6, static_cast<uint16_t>(cfg.general_constraint_indicator_flags >> 32));
    put_u32_be(out + 8, static_cast<uint32_t>(cfg.general_constraint_indicator_flags));
    out[12] = cfg.general_level_idc;
    // The reserved bits above each of these fields are written as ones, hence 0xF000 over a 12-bit
    // field and 0xFC over a 2-bit one.
    put_u16_be(out + 13,
               static_cast<uint16_t>(0xF000 | (cfg.min_spatial_segmentation_idc & 0xFFF)));
    out[15] = static_cast<uint8_t>(0xFC | (cfg.parallelism_type & 3));
    out[16] = static_cast<uint8_t>(0xFC | (cfg.chroma_format_idc & 3));
    out[17] = static_cast<uint8_t>(0xF8 | (cfg.bit_depth_luma_minus8 & 7));
    out[18] = static_cast<uint8_t>(0xF8 | (cfg.bit_depth_chroma_minus8 & 7));
    put_u16_be(out + 19, cfg.avg_frame_rate);
    // One temporal layer, nested, with 4-byte lengths (3 here) and constant_frame_rate 0 gives 8 +
    // 4 + 3 = 0x0F.
    out[21] = static_cast<uint8_t>(
        (cfg.constant_frame_rate & 3) << 6 | (cfg.num_temporal_layers & 7) << 3 |
        (cfg.temporal_id_nested & 1) << 2 | (cfg.length_size_minus_one & 3));
    out[22] = num_arrays;
}

}  // namespace

// Every stored reference is checked before the first byte is written, so the copies further down
// can use offsets and lengths as they are. Running out of room can still end the call midway,
// leaving a partial record in out along with the -1.
int write_avc_record(const avc_config& cfg, uint8_t* out, uint32_t capacity) {
    // numOfSequenceParameterSets has 5 bits: a full store of 32 cannot be
    // described.
    if (cfg.sps_count == 0 || cfg.sps_count >= avc_max_sps || out == nullptr || capacity < 7)
        return -1;
    for (int i = 0; i < cfg.sps_count; ++i) {
        if (!in_store(cfg.sps[i].offset, cfg.sps[i].len, cfg.used, avc_store_bytes))
            return -1;
    }
    for (int i = 0; i < cfg.pps_count; ++i) {
        if (!in_store(cfg.pps[i].offset, cfg.pps[i].len, cfg.used, avc_store_bytes))
            return -1;
    }
    const param_set_ref& first = cfg.sps[0];
    // Profile, level and chroma details come from the first SPS alone, even when several are
    // stored.
    const h264_sps_head s = read_h264_sps_head(cfg.store + first.offset, first.len);
    // The conversion writes 4-byte lengths; an unset size means those.
    uint8_t length_size = cfg.nal_length_size ? cfg.nal_length_size : 4;
    out[0] = 1;  // configurationVersion
    out[1] = static_cast<uint8_t>(s.profile_idc);
    out[2] = static_cast<uint8_t>(s.constraint_flags);
    out[3] = static_cast<uint8_t>(s.level_idc);
    // Length sizes are stored less one: 4 becomes 3, and with the six reserved ones the byte is
    // 0xFF.
    out[4] = static_cast<uint8_t>(0xFC | ((length_size - 1) & 3));
    // The top three bits are reserved ones; two SPS give 0xE2. The limit checked at the start
    // keeps the count out of them.
    out[5] = static_cast<uint8_t>(0xE0 | cfg.sps_count);
    uint32_t pos = 6;
    for (int i = 0; i < cfg.sps_count; ++i) {
        if (!put_sized(out, capacity, pos, cfg.store + cfg.sps[i].offset, cfg.sps[i].len))
            return -1;
    }
    if (pos + 1 > capacity)
        return -1;
    // The PPS count fills a whole byte and may be 0, unlike the SPS count.
    out[pos++] = cfg.pps_count;
    for (int i = 0; i < cfg.pps_count; ++i) {
        if (!put_sized(out, capacity, pos, cfg.store + cfg.pps[i].offset, cfg.pps[i].len))
            return -1;
    }
    if (avc_record_has_chroma_info(s.profile_idc)) {
        if (pos + 4 > capacity)
            return -1;
        // The values are clamped to their field widths before the reserved ones are added: chroma
        // format 1 gives 0xFD.
        out[pos++] = static_cast<uint8_t>(0xFC | field_bits(s.chroma_format_idc, 2));
        out[pos++] = static_cast<uint8_t>(0xF8 | field_bits(s.bit_depth_luma_minus8, 3));
        out[pos++] = static_cast<uint8_t>(0xF8 | field_bits(s.bit_depth_chroma_minus8, 3));
        out[pos++] = 0;  // numOfSequenceParameterSetExt
    }
    return static_cast<int>(pos);
}

int write_hevc_record(hevc_config& cfg, uint8_t* out, uint32_t capacity) {
    if (out == nullptr || capacity < hevc_record_header_bytes)
        return 0;
    int units = cfg.nal_count < hevc_max_units ? cfg.nal_count : hevc_max_units;
    // Updates cfg itself, and must run before put_hevc_header, which reads these fields.
    fill_hevc_header(cfg);
    uint32_t pos = hevc_record_header_bytes;
    uint8_t num_arrays = 0;
    // The three types are consecutive (32 to 34), so this loop writes the arrays in the order VPS,
    // SPS, PPS, whatever order they were stored in.
    for (uint8_t type = h265_nal_vps; type <= h265_nal_pps; ++type) {
        // The count stands ahead of the units in the array, so the entries are gone over twice:
        // once to count, once to copy.
        uint16_t count = 0;
        for (int i = 0; i < units; ++i) {
            if (cfg.units[i].type == type)
                ++count;
        }
        // A type with no units gets no array at all and is not counted in num_arrays.
        if (count == 0)
            continue;
        if (uint64_t{pos} + 3 > capacity)
            return 0;
        out[pos] = static_cast<uint8_t>(0x80 | type);  // array_completeness 1
        put_u16_be(out + pos + 1, count);
        pos += 3;
        for (int i = 0; i < units; ++i) {
            const hevc_config::unit& u = cfg.units[i];
            if (u.type != type)
                continue;
            // Fails the whole record rather than skipping the entry, since the count already
            // written includes it.
            if (!in_store(u.offset, u.len, cfg.used, hevc_store_bytes))
                return 0;
            if (!put_sized(out, capacity, pos, cfg.store + u.offset, u.len))
                return 0;
        }
        ++num_arrays;
    }
    // The header goes in last because the number of arrays is known only now; its 23 bytes were
    // left free by starting pos after them.
    put_hevc_header(cfg, out, num_arrays);
    return static_cast<int>(pos);
}
