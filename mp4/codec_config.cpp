// Codec-configuration helpers: Annex-B to length-prefixed samples with
// parameter-set stores, the AVC / HEVC decoder configuration records and the
// ADTS program_config_element.
#include "mp4/codec_config.h"

#include <cstring>
#include <new>

#include "common/bit_reader.h"
#include "common/bytes.h"
#include "common/param_sets.h"

namespace {

// --- Reading a parameter set's RBSP ---------------------------------------

// Enough RBSP for every field read here: the H.264 SPS up to its bit depths,
// the H.265 VPS / SPS up to their bit depths (profile_tier_level included).
constexpr size_t header_rbsp_bytes = 512;

// A reader over the head of the unit's RBSP, converted into buf.
bit_reader rbsp_reader(const uint8_t* nal, uint32_t n, uint8_t (&buf)[header_rbsp_bytes]) {
    return make_bit_reader(buf, nal_to_rbsp(nal, n, buf, sizeof buf));
}

// --- NAL unit iteration -----------------------------------------------------

// Calls on_unit(p, n) for every non-empty unit between 00 00 01 start codes,
// trailing zero bytes dropped (they include the first byte of a 4-byte code).
template <class OnUnit>
void for_each_nal(const uint8_t* p, uint32_t len, OnUnit on_unit) {
    auto emit = [&](uint32_t begin, uint32_t end) {
        while (end > begin && p[end - 1] == 0)
            --end;
        if (end > begin)
            on_unit(p + begin, end - begin);
    };
    // A start code ends in its 01 byte: memchr finds the candidates, two
    // zeros before one that begins at or after i make it a start code.
    bool in_unit = false;
    uint32_t unit_begin = 0;
    uint32_t i = 0;
    while (len >= 3 && i <= len - 3) {
        const void* hit = std::memchr(p + i + 2, 1, len - i - 2);
        if (hit == nullptr)
            break;
        const auto one = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p);
        if (p[one - 1] != 0 || p[one - 2] != 0) {
            i = one - 1;
            continue;
        }
        if (in_unit)
            emit(unit_begin, one - 2);
        in_unit = true;
        i = one + 1;
        unit_begin = i;
    }
    if (in_unit)
        emit(unit_begin, len);
}

// The same units as for_each_nal, from the position of each start code's
// 01 byte.
template <class OnUnit>
void for_each_nal_between(const uint8_t* p, uint32_t len, const std::vector<uint32_t>& ends,
                          OnUnit on_unit) {
    for (size_t k = 0; k < ends.size(); ++k) {
        const uint32_t begin = ends[k] + 1;
        uint32_t end = k + 1 < ends.size() ? ends[k + 1] - 2 : len;
        while (end > begin && p[end - 1] == 0)
            --end;
        if (end > begin)
            on_unit(p + begin, end - begin);
    }
}

// Reserves room for a unit in a sample of `capacity` bytes: a 4-byte length
// and its bytes. false when they do not fit.
bool fits_unit(uint32_t n, uint32_t capacity, conversion_result& r) {
    if (uint64_t{capacity} - r.bytes < uint64_t{n} + 4)
        return false;
    r.bytes += n + 4;
    return true;
}

// --- Parameter-set stores ---------------------------------------------------

// Every entry of a store whose bytes lie after a removed range moves down.
template <class Entry>
void shift_entries(Entry* entries, int count, uint16_t offset, uint16_t len) {
    for (int i = 0; i < count; ++i) {
        if (entries[i].offset > offset)
            entries[i].offset = static_cast<uint16_t>(entries[i].offset - len);
    }
}

void shift_after_removal(avc_config& cfg, uint16_t offset, uint16_t len) {
    shift_entries(cfg.sps, cfg.sps_count, offset, len);
    shift_entries(cfg.pps, cfg.pps_count, offset, len);
}

void shift_after_removal(hevc_config& cfg, uint16_t offset, uint16_t len) {
    shift_entries(cfg.units, cfg.nal_count, offset, len);
}

enum class store_result { unchanged, stored, full };

// Puts a unit into entry e (already stored when `existing`, else new and
// not yet counted) of a packed store: a replaced unit's bytes are cut out
// and the new bytes appended. An identical unit changes nothing; a full
// store keeps its old content.
template <class Config, class Entry>
store_result put_unit(Config& cfg, int store_bytes, Entry& e, bool existing, const uint8_t* nal,
                      uint32_t n) {
    if (existing && e.len == n && std::memcmp(cfg.store + e.offset, nal, n) == 0)
        return store_result::unchanged;
    uint32_t freed = existing ? e.len : 0;
    if (uint64_t{cfg.used} - freed + n > static_cast<uint64_t>(store_bytes))
        return store_result::full;
    if (existing) {
        uint16_t offset = e.offset;
        uint16_t len = e.len;
        std::memmove(cfg.store + offset, cfg.store + offset + len, cfg.used - offset - len);
        cfg.used = static_cast<uint16_t>(cfg.used - len);
        e.len = 0;
        shift_after_removal(cfg, offset, len);
    }
    std::memcpy(cfg.store + cfg.used, nal, n);
    e.offset = cfg.used;
    e.len = static_cast<uint16_t>(n);
    cfg.used = static_cast<uint16_t>(cfg.used + n);
    return store_result::stored;
}

// Stores an H.264 SPS or PPS in refs[0..count) by id; count grows by one for
// a new id. Returns false when the store is full.
bool store_avc(avc_config& cfg, param_set_ref* refs, uint8_t& count, int max_count, uint32_t id,
               const uint8_t* nal, uint32_t n) {
    for (int i = 0; i < count; ++i) {
        if (refs[i].id != id)
            continue;
        return put_unit(cfg, avc_store_bytes, refs[i], true, nal, n) != store_result::full;
    }
    if (count >= max_count)
        return false;
    param_set_ref& e = refs[count];
    e = {};
    e.id = static_cast<uint8_t>(id);
    if (put_unit(cfg, avc_store_bytes, e, false, nal, n) == store_result::full)
        return false;
    ++count;
    return true;
}

// ids: seq_parameter_set_id after profile, constraint flags and level;
// pic_parameter_set_id first in the PPS.
uint32_t avc_param_set_id(const uint8_t* nal, uint32_t n, int type) {
    uint8_t rbsp[header_rbsp_bytes];
    bit_reader r = rbsp_reader(nal, n, rbsp);
    if (type == 7)
        return read_h264_sps_head(r).id;
    skip_bits(r, 8);
    return read_ue(r);
}

// pps_count is 8 bits wide and numOfPictureParameterSets too.
constexpr int avc_pps_limit = avc_max_pps - 1;

// Returns false when the store is full.
bool collect_avc(avc_config& cfg, const uint8_t* nal, uint32_t n) {
    int type = nal[0] & 0x1F;
    if (type != 7 && type != 8)
        return true;
    uint32_t id = avc_param_set_id(nal, n, type);
    // An id outside the legal range belongs to a damaged unit no decoder uses.
    if (type == 7) {
        if (id >= avc_max_sps)
            return true;
        return store_avc(cfg, cfg.sps, cfg.sps_count, avc_max_sps, id, nal, n);
    }
    if (id > 255)
        return true;
    return store_avc(cfg, cfg.pps, cfg.pps_count, avc_pps_limit, id, nal, n);
}

// --- H.265 parameter-set fields ---------------------------------------------

int hevc_type(const uint8_t* nal) {
    return (nal[0] >> 1) & 0x3F;
}

struct hevc_sps_fields {
    h265_sps_head head;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
};

// SPS (ITU-T H.265 7.3.2.2) as far as the bit depths.
hevc_sps_fields read_hevc_sps(const uint8_t* nal, uint32_t n) {
    uint8_t rbsp[header_rbsp_bytes];
    bit_reader r = rbsp_reader(nal, n, rbsp);
    hevc_sps_fields s;
    s.head = read_h265_sps_head(r);
    s.bit_depth_luma_minus8 = read_ue(r);
    s.bit_depth_chroma_minus8 = read_ue(r);
    return s;
}

// VPS (ITU-T H.265 7.3.2.1): its id and its profile_tier_level.
h265_vps_head read_hevc_vps(const uint8_t* nal, uint32_t n) {
    uint8_t rbsp[header_rbsp_bytes];
    bit_reader r = rbsp_reader(nal, n, rbsp);
    return read_h265_vps_head(r);
}

uint32_t hevc_pps_id(const uint8_t* nal, uint32_t n) {
    uint8_t rbsp[header_rbsp_bytes];
    bit_reader r = rbsp_reader(nal, n, rbsp);
    skip_bits(r, 16);
    return read_ue(r);
}

// Legal id range per parameter-set type: VPS 0-15, SPS 0-15, PPS 0-63.
bool hevc_param_set_id(const uint8_t* nal, uint32_t n, int type, uint32_t& id) {
    if (type == 32) {
        id = read_hevc_vps(nal, n).id;
        return true;
    }
    if (type == 33) {
        id = read_hevc_sps(nal, n).head.id;
        return id < 16;
    }
    id = hevc_pps_id(nal, n);
    return id < 64;
}

// Returns false when the store is full.
bool collect_hevc(hevc_config& cfg, const uint8_t* nal, uint32_t n) {
    int type = hevc_type(nal);
    if (type < 32 || type > 34)
        return true;
    uint32_t id = 0;
    if (!hevc_param_set_id(nal, n, type, id))
        return true;
    for (int i = 0; i < cfg.nal_count; ++i) {
        hevc_config::unit& u = cfg.units[i];
        if (u.type != type || u.id != id)
            continue;
        return put_unit(cfg, hevc_store_bytes, u, true, nal, n) != store_result::full;
    }
    if (cfg.nal_count >= hevc_max_units)
        return false;
    hevc_config::unit& u = cfg.units[cfg.nal_count];
    u = {};
    u.type = static_cast<uint8_t>(type);
    u.id = static_cast<uint8_t>(id);
    if (put_unit(cfg, hevc_store_bytes, u, false, nal, n) == store_result::full)
        return false;
    ++cfg.nal_count;
    return true;
}

// --- Record writing ---------------------------------------------------------

// A stored entry lies inside the bytes in use of its store.
bool in_store(uint16_t offset, uint16_t len, uint16_t used, int store_bytes) {
    return used <= store_bytes && offset + len <= used;
}

// Appends a 16-bit length and the unit; false when it does not fit.
bool put_sized(uint8_t* out, uint32_t capacity, uint32_t& pos, const uint8_t* data, uint16_t n) {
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

h264_sps_head read_avc_sps(const uint8_t* nal, uint32_t n) {
    uint8_t rbsp[header_rbsp_bytes];
    bit_reader r = rbsp_reader(nal, n, rbsp);
    return read_h264_sps_head(r);
}

uint8_t field_bits(uint32_t v, int width) {
    uint32_t max = (1u << width) - 1;
    return static_cast<uint8_t>(v > max ? max : v);
}

void fill_hevc_header(hevc_config& cfg) {
    const hevc_config::unit* vps = nullptr;
    const hevc_config::unit* sps = nullptr;
    for (int i = 0; i < cfg.nal_count && i < hevc_max_units; ++i) {
        const hevc_config::unit& u = cfg.units[i];
        if (!in_store(u.offset, u.len, cfg.used, hevc_store_bytes))
            continue;
        if (!vps && u.type == 32)
            vps = &u;
        if (!sps && u.type == 33)
            sps = &u;
    }
    h265_profile_tier_level ptl;
    if (sps) {
        hevc_sps_fields s = read_hevc_sps(cfg.store + sps->offset, sps->len);
        ptl = s.head.ptl;
        cfg.chroma_format_idc = field_bits(s.head.chroma_format_idc, 2);
        cfg.bit_depth_luma_minus8 = field_bits(s.bit_depth_luma_minus8, 3);
        cfg.bit_depth_chroma_minus8 = field_bits(s.bit_depth_chroma_minus8, 3);
        cfg.num_temporal_layers = field_bits(s.head.max_sub_layers_minus1 + 1, 3);
        cfg.temporal_id_nested = static_cast<uint8_t>(s.head.temporal_id_nesting);
    } else if (vps) {
        ptl = read_hevc_vps(cfg.store + vps->offset, vps->len).ptl;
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

constexpr uint32_t hevc_record_header_bytes = 23;

void put_hevc_header(const hevc_config& cfg, uint8_t* out, uint8_t num_arrays) {
    // An unset version would make readers take the record for Annex-B bytes.
    out[0] = cfg.configuration_version ? cfg.configuration_version : 1;
    out[1] =
        static_cast<uint8_t>((cfg.general_profile_space & 3) << 6 |
                             (cfg.general_tier_flag & 1) << 5 | (cfg.general_profile_idc & 0x1F));
    put_u32_be(out + 2, cfg.general_profile_compatibility_flags);
    put_u16_be(out + 6, static_cast<uint16_t>(cfg.general_constraint_indicator_flags >> 32));
    put_u32_be(out + 8, static_cast<uint32_t>(cfg.general_constraint_indicator_flags));
    out[12] = cfg.general_level_idc;
    put_u16_be(out + 13,
               static_cast<uint16_t>(0xF000 | (cfg.min_spatial_segmentation_idc & 0xFFF)));
    out[15] = static_cast<uint8_t>(0xFC | (cfg.parallelism_type & 3));
    out[16] = static_cast<uint8_t>(0xFC | (cfg.chroma_format_idc & 3));
    out[17] = static_cast<uint8_t>(0xF8 | (cfg.bit_depth_luma_minus8 & 7));
    out[18] = static_cast<uint8_t>(0xF8 | (cfg.bit_depth_chroma_minus8 & 7));
    put_u16_be(out + 19, cfg.avg_frame_rate);
    out[21] = static_cast<uint8_t>(
        (cfg.constant_frame_rate & 3) << 6 | (cfg.num_temporal_layers & 7) << 3 |
        (cfg.temporal_id_nested & 1) << 2 | (cfg.length_size_minus_one & 3));
    out[22] = num_arrays;
}

// --- ADTS program_config_element ------------------------------------------

// Writes bits most significant first into a fixed buffer.
struct bit_writer {
    uint8_t* out;
    size_t cap;
    size_t pos = 0;  // in bits
    bool overflow = false;

    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            size_t byte = pos >> 3;
            if (byte >= cap) {
                overflow = true;
                return;
            }
            if ((pos & 7) == 0)
                out[byte] = 0;
            out[byte] = static_cast<uint8_t>(out[byte] | (((v >> i) & 1u) << (7 - (pos & 7))));
            ++pos;
        }
    }
    void align() {
        if (pos & 7)
            put(0, static_cast<int>(8 - (pos & 7)));
    }
};

// Copies n bits from the reader to the writer.
void copy_bits(bit_reader& in, bit_writer& out, int n) {
    out.put(read_bits(in, n), n);
}

// program_config_element (ISO/IEC 14496-3 Table 4.2). Its byte_alignment
// counts from the start of the element that holds it: the raw data block
// (where the reader starts) when read, the AudioSpecificConfig (where it
// begins on a byte) when written, so the fields are copied one by one and
// the padding recomputed. Returns false when the element runs past the
// frame or out of room.
bool copy_pce(bit_reader& in, bit_writer& out) {
    copy_bits(in, out, 4);  // element_instance_tag
    copy_bits(in, out, 2);  // object_type
    copy_bits(in, out, 4);  // sampling_frequency_index
    uint32_t front = read_bits(in, 4);
    uint32_t side = read_bits(in, 4);
    uint32_t back = read_bits(in, 4);
    uint32_t lfe = read_bits(in, 2);
    uint32_t assoc = read_bits(in, 3);
    uint32_t cc = read_bits(in, 4);
    out.put(front, 4);
    out.put(side, 4);
    out.put(back, 4);
    out.put(lfe, 2);
    out.put(assoc, 3);
    out.put(cc, 4);
    for (int mixdown = 0; mixdown < 2; ++mixdown) {  // mono, stereo
        uint32_t present = read_bits(in, 1);
        out.put(present, 1);
        if (present)
            copy_bits(in, out, 4);
    }
    uint32_t matrix_present = read_bits(in, 1);
    out.put(matrix_present, 1);
    if (matrix_present)
        copy_bits(in, out, 3);  // matrix_mixdown_idx, pseudo_surround_enable
    for (uint32_t i = 0; i < front + side + back; ++i)
        copy_bits(in, out, 5);
    for (uint32_t i = 0; i < lfe + assoc; ++i)
        copy_bits(in, out, 4);
    for (uint32_t i = 0; i < cc; ++i)
        copy_bits(in, out, 5);
    const uint64_t rel = bit_position(in);
    if (rel & 7)
        skip_bits(in, static_cast<uint32_t>(8 - (rel & 7)));
    out.align();
    uint32_t comment_bytes = read_bits(in, 8);
    out.put(comment_bytes, 8);
    for (uint32_t i = 0; i < comment_bytes; ++i)
        copy_bits(in, out, 8);
    return !out.overflow && !in.overrun;
}

// --- Conversion -------------------------------------------------------------

// The key flag after a unit: 1 with an IDR slice, 2 with another slice.
int h264_key_flag(const uint8_t* nal, int key_flag) {
    const int type = nal[0] & 0x1F;
    if (type == 5)
        return 1;
    if (type >= 1 && type <= 4)
        return 2;
    return key_flag;
}

// The key flag after a unit: 1 with an IRAP picture (types 16 to 23), 2
// with another picture.
int h265_key_flag(const uint8_t* nal, int key_flag) {
    const int type = hevc_type(nal);
    if (type <= 31)
        return type >= 16 && type <= 23 ? 1 : 2;
    return key_flag;
}

// One walk over the units of an access unit (for_each calls its argument
// with each) for every way of converting it: on_unit(nal, n, at) for each
// unit that fits, `at` being where its length goes in the sample.
template <class Config, class ForEachNal, class OnUnit>
conversion_result walk_units(const uint8_t* payload, ForEachNal for_each, Config& cfg,
                             bool (*collect)(Config&, const uint8_t*, uint32_t),
                             int (*key_flag)(const uint8_t*, int), uint32_t capacity,
                             OnUnit on_unit) {
    conversion_result r;
    if (payload == nullptr)
        return r;
    for_each([&](const uint8_t* nal, uint32_t n) {
        const uint32_t at = r.bytes;
        if (!fits_unit(n, capacity, r) || !on_unit(nal, n, at))
            r.error = 1;
        if (!collect(cfg, nal, n))
            r.error = 1;
        r.key_flag = key_flag(nal, r.key_flag);
    });
    return r;
}

// on_unit of the conversions into a buffer.
auto copy_into(uint8_t* out) {
    return [out](const uint8_t* nal, uint32_t n, uint32_t at) {
        put_u32_be(out + at, n);
        std::memcpy(out + at + 4, nal, n);
        return true;
    };
}

// on_unit of the conversions into spans.
auto span_into(const uint8_t* payload, std::vector<nal_unit_span>& units) {
    units.clear();
    return [payload, &units](const uint8_t* nal, uint32_t n, uint32_t) {
        try {
            units.push_back(nal_unit_span{static_cast<uint32_t>(nal - payload), n});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    };
}

// The units of a payload found by for_each_nal (the byte search) or by
// for_each_nal_between (from the start codes scan_annexb found).
auto units_of(const uint8_t* payload, uint32_t len) {
    return [=](auto on_unit) { for_each_nal(payload, len, on_unit); };
}

auto units_of(const uint8_t* payload, uint32_t len, const std::vector<uint32_t>& ends) {
    return [=, &ends](auto on_unit) { for_each_nal_between(payload, len, ends, on_unit); };
}

}  // namespace

conversion_result convert_annexb_h264(const uint8_t* payload, uint32_t len, avc_config& cfg,
                                      uint8_t* out, uint32_t capacity) {
    return walk_units(payload, units_of(payload, len), cfg, collect_avc, h264_key_flag,
                      out == nullptr ? 0 : capacity, copy_into(out));
}

conversion_result convert_annexb_h265(const uint8_t* payload, uint32_t len, hevc_config& cfg,
                                      uint8_t* out, uint32_t capacity) {
    return walk_units(payload, units_of(payload, len), cfg, collect_hevc, h265_key_flag,
                      out == nullptr ? 0 : capacity, copy_into(out));
}

conversion_result split_annexb_h264(const uint8_t* payload, uint32_t len,
                                    const std::vector<uint32_t>& start_code_ends, avc_config& cfg,
                                    uint32_t capacity, std::vector<nal_unit_span>& units) {
    return walk_units(payload, units_of(payload, len, start_code_ends), cfg, collect_avc,
                      h264_key_flag, capacity, span_into(payload, units));
}

conversion_result split_annexb_h265(const uint8_t* payload, uint32_t len,
                                    const std::vector<uint32_t>& start_code_ends, hevc_config& cfg,
                                    uint32_t capacity, std::vector<nal_unit_span>& units) {
    return walk_units(payload, units_of(payload, len, start_code_ends), cfg, collect_hevc,
                      h265_key_flag, capacity, span_into(payload, units));
}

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
    const h264_sps_head s = read_avc_sps(cfg.store + first.offset, first.len);
    // The conversion writes 4-byte lengths; an unset size means those.
    uint8_t length_size = cfg.nal_length_size ? cfg.nal_length_size : 4;
    out[0] = 1;  // configurationVersion
    out[1] = static_cast<uint8_t>(s.profile_idc);
    out[2] = static_cast<uint8_t>(s.constraint_flags);
    out[3] = static_cast<uint8_t>(s.level_idc);
    out[4] = static_cast<uint8_t>(0xFC | ((length_size - 1) & 3));
    out[5] = static_cast<uint8_t>(0xE0 | cfg.sps_count);
    uint32_t pos = 6;
    for (int i = 0; i < cfg.sps_count; ++i) {
        if (!put_sized(out, capacity, pos, cfg.store + cfg.sps[i].offset, cfg.sps[i].len))
            return -1;
    }
    if (pos + 1 > capacity)
        return -1;
    out[pos++] = cfg.pps_count;
    for (int i = 0; i < cfg.pps_count; ++i) {
        if (!put_sized(out, capacity, pos, cfg.store + cfg.pps[i].offset, cfg.pps[i].len))
            return -1;
    }
    if (avc_record_has_chroma_info(s.profile_idc)) {
        if (pos + 4 > capacity)
            return -1;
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
    fill_hevc_header(cfg);
    uint32_t pos = hevc_record_header_bytes;
    uint8_t num_arrays = 0;
    for (int type = 32; type <= 34; ++type) {
        uint16_t count = 0;
        for (int i = 0; i < units; ++i) {
            if (cfg.units[i].type == type)
                ++count;
        }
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
            if (!in_store(u.offset, u.len, cfg.used, hevc_store_bytes))
                return 0;
            if (!put_sized(out, capacity, pos, cfg.store + u.offset, u.len))
                return 0;
        }
        ++num_arrays;
    }
    put_hevc_header(cfg, out, num_arrays);
    return static_cast<int>(pos);
}

int read_adts_pce(const uint8_t* frame, uint32_t len, aac_config& cfg) {
    if (frame == nullptr || len < 7)
        return 0;
    uint32_t header = (frame[1] & 1) ? 7 : 9;  // protection_absent 0 adds the CRC
    if (len <= header)
        return 0;
    bit_reader in = make_bit_reader(frame + header, len - header);
    if (read_bits(in, 3) != 5)
        return 0;  // id_syn_ele ID_PCE
    uint8_t pce[sizeof(cfg.pce)];
    bit_writer w{pce, sizeof(pce)};
    if (!copy_pce(in, w))
        return -1;
    std::memcpy(cfg.pce, pce, w.pos / 8);
    cfg.pce_len = static_cast<int32_t>(w.pos / 8);
    return 0;
}
