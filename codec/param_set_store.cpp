// Annex-B access units to length-prefixed samples, and the packed
// parameter-set stores filled on the way.
#include "codec/param_set_store.h"

#include <cstring>
#include <new>

#include "codec/annexb_scan.h"
#include "codec/nal_types.h"
#include "codec/param_sets.h"
#include "common/bytes.h"

namespace {

// --- Sample room -----------------------------------------------------------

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
uint32_t avc_param_set_id(const uint8_t* nal, uint32_t n, uint8_t type) {
    if (type == h264_nal_sps)
        return read_h264_sps_head(nal, n).id;
    return read_h264_pps_id(nal, n);
}

// pps_count is 8 bits wide and numOfPictureParameterSets too.
constexpr int avc_pps_limit = avc_max_pps - 1;

// Returns false when the store is full.
bool collect_avc(avc_config& cfg, const uint8_t* nal, uint32_t n) {
    const uint8_t type = h264_nal_type(nal[0]);
    if (type != h264_nal_sps && type != h264_nal_pps)
        return true;
    uint32_t id = avc_param_set_id(nal, n, type);
    // An id outside the legal range belongs to a damaged unit no decoder uses.
    if (type == h264_nal_sps) {
        if (id >= avc_max_sps)
            return true;
        return store_avc(cfg, cfg.sps, cfg.sps_count, avc_max_sps, id, nal, n);
    }
    if (id > 255)
        return true;
    return store_avc(cfg, cfg.pps, cfg.pps_count, avc_pps_limit, id, nal, n);
}

// --- H.265 parameter-set fields ---------------------------------------------

// Legal id range per parameter-set type: VPS 0-15, SPS 0-15, PPS 0-63.
bool hevc_param_set_id(const uint8_t* nal, uint32_t n, uint8_t type, uint32_t& id) {
    if (type == h265_nal_vps) {
        id = read_h265_vps_head(nal, n).id;
        return true;
    }
    if (type == h265_nal_sps) {
        id = read_h265_sps_fields(nal, n).head.id;
        return id < 16;
    }
    id = read_h265_pps_id(nal, n);
    return id < 64;
}

// Returns false when the store is full.
bool collect_hevc(hevc_config& cfg, const uint8_t* nal, uint32_t n) {
    const uint8_t type = h265_nal_type(nal[0]);
    if (!h265_is_parameter_set(type))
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
    u.type = type;
    u.id = static_cast<uint8_t>(id);
    if (put_unit(cfg, hevc_store_bytes, u, false, nal, n) == store_result::full)
        return false;
    ++cfg.nal_count;
    return true;
}

// --- Conversion -------------------------------------------------------------

// The key flag after a unit: 1 with an IDR slice, 2 with another slice.
int h264_key_flag(const uint8_t* nal, int key_flag) {
    const uint8_t type = h264_nal_type(nal[0]);
    if (type == h264_nal_idr_slice)
        return 1;
    if (h264_is_slice(type))
        return 2;
    return key_flag;
}

// The key flag after a unit: 1 with an IRAP picture, 2 with another
// picture.
int h265_key_flag(const uint8_t* nal, int key_flag) {
    const uint8_t type = h265_nal_type(nal[0]);
    if (h265_is_picture(type))
        return h265_is_irap(type) ? 1 : 2;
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

// The units of a payload from its start codes as scan_annexb found them,
// each without the zero bytes that trail it; units left empty are passed
// over.
auto units_of(const uint8_t* payload, uint32_t len, const std::vector<uint32_t>& ends) {
    return [=, &ends](auto on_unit) {
        for_each_nal_unit(payload, len, ends, [&](const nal_unit& u) {
            const uint32_t end = end_without_trailing_zeros(payload, u);
            if (end > u.begin)
                on_unit(payload + u.begin, end - u.begin);
        });
    };
}

// The conversions into a buffer walk the units of their own scan; a scan
// that cannot be stored converts nothing and sets the error.
template <class Config>
conversion_result convert_annexb(const uint8_t* payload, uint32_t len, Config& cfg, uint8_t* out,
                                 uint32_t capacity,
                                 bool (*collect)(Config&, const uint8_t*, uint32_t),
                                 int (*key_flag)(const uint8_t*, int)) {
    annexb_scan scan;
    if (!scan_annexb(payload, len, nullptr, 0, scan)) {
        conversion_result r;
        r.error = 1;
        return r;
    }
    return walk_units(payload, units_of(payload, len, scan.start_code_ends), cfg, collect, key_flag,
                      out == nullptr ? 0 : capacity, copy_into(out));
}

}  // namespace

conversion_result convert_annexb_h264(const uint8_t* payload, uint32_t len, avc_config& cfg,
                                      uint8_t* out, uint32_t capacity) {
    return convert_annexb(payload, len, cfg, out, capacity, collect_avc, h264_key_flag);
}

conversion_result convert_annexb_h265(const uint8_t* payload, uint32_t len, hevc_config& cfg,
                                      uint8_t* out, uint32_t capacity) {
    return convert_annexb(payload, len, cfg, out, capacity, collect_hevc, h265_key_flag);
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

bool in_store(uint16_t offset, uint16_t len, uint16_t used, int store_bytes) {
    return used <= store_bytes && offset + len <= used;
}
