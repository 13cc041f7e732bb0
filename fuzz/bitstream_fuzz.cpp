// Fuzz entry for the bitstream parsers: every parser family runs on the
// same input, each into buffers of exactly the size it is given, and what
// the export relies on in their results is checked; the export's one-pass
// scan and split are held to the conversion.
#include "fuzz/bitstream_fuzz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "codec/adts.h"
#include "codec/annexb_scan.h"
#include "codec/decoder_config.h"
#include "codec/picture_size.h"
#include "common/bytes.h"
#include "common/log.h"
#include "fuzz/fuzz_support.h"
#include "tools/es/elementary_stream.h"

namespace {

void check(bool ok, const char* what) {
    fuzz_check(ok, "bitstream parser", what);
}

void check_result(const conversion_result& r, uint32_t capacity) {
    check(r.error == 0 || r.error == 1, "error flag not 0 or 1");
    check(r.key_flag >= 0 && r.key_flag <= 2, "key_flag out of range");
    check(r.bytes <= capacity, "more bytes written than the capacity");
}

// A sample is a run of 4-byte lengths, each followed by a non-empty unit
// that does not end in a zero byte.
void check_prefixed(const uint8_t* out, uint32_t bytes) {
    uint64_t pos = 0;
    while (pos < bytes) {
        check(bytes - pos >= 4, "length prefix cut short");
        const uint32_t n = read_u32_be(out + pos);
        check(n > 0 && n <= bytes - pos - 4, "unit length past the sample");
        check(out[pos + 4 + n - 1] != 0, "trailing zero byte kept");
        pos += 4 + uint64_t{n};
    }
}

// The stored units lie end to end from the start of the store: packed, no
// overlap, nothing outside the bytes in use.
void check_packed(std::vector<std::pair<uint32_t, uint32_t>> spans, uint32_t used,
                  uint32_t store_bytes) {
    check(used <= store_bytes, "store over its size");
    std::sort(spans.begin(), spans.end());
    uint32_t end = 0;
    for (const auto& [offset, len] : spans) {
        check(len > 0, "empty stored unit");
        check(offset == end, "store not packed");
        end = offset + len;
    }
    check(end == used, "store bytes in use differ from its units");
}

template <class Entry>
void check_unique_ids(const Entry* entries, int count) {
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j)
            check(entries[i].id != entries[j].id, "one id stored twice");
    }
}

void check_avc_store(const avc_config& cfg) {
    check(cfg.sps_count <= avc_max_sps, "sps_count over the limit");
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (int i = 0; i < cfg.sps_count; ++i) {
        check(cfg.sps[i].id < avc_max_sps, "SPS id out of range");
        spans.emplace_back(cfg.sps[i].offset, cfg.sps[i].len);
    }
    for (int i = 0; i < cfg.pps_count; ++i)
        spans.emplace_back(cfg.pps[i].offset, cfg.pps[i].len);
    check_packed(std::move(spans), cfg.used, avc_store_bytes);
    check_unique_ids(cfg.sps, cfg.sps_count);
    check_unique_ids(cfg.pps, cfg.pps_count);
    // Only now are the offsets known to lie inside the store.
    for (int i = 0; i < cfg.sps_count; ++i)
        check((cfg.store[cfg.sps[i].offset] & 0x1F) == 7, "an SPS entry holds no SPS");
    for (int i = 0; i < cfg.pps_count; ++i)
        check((cfg.store[cfg.pps[i].offset] & 0x1F) == 8, "a PPS entry holds no PPS");
}

void check_hevc_store(const hevc_config& cfg) {
    check(cfg.nal_count <= hevc_max_units, "nal_count over the limit");
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (int i = 0; i < cfg.nal_count; ++i)
        spans.emplace_back(cfg.units[i].offset, cfg.units[i].len);
    check_packed(std::move(spans), cfg.used, hevc_store_bytes);
    for (int i = 0; i < cfg.nal_count; ++i) {
        const hevc_config::unit& u = cfg.units[i];
        check(u.type >= 32 && u.type <= 34, "stored unit is no parameter set");
        check(((cfg.store[u.offset] >> 1) & 0x3F) == u.type, "stored type differs from the unit");
        for (int j = i + 1; j < cfg.nal_count; ++j)
            check(u.type != cfg.units[j].type || u.id != cfg.units[j].id, "one id stored twice");
    }
}

// 16-bit lengths followed by their units, `count` of them from pos.
bool walk_sized(const uint8_t* rec, uint32_t n, uint32_t& pos, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (n - pos < 2)
            return false;
        const uint32_t len = read_u16_be(rec + pos);
        if (n - pos - 2 < len)
            return false;
        pos += 2 + len;
    }
    return true;
}

void check_avc_record(const avc_config& cfg, uint32_t small_capacity) {
    std::vector<uint8_t> rec(config_record_capacity);
    const int n = write_avc_record(cfg, rec.data(), config_record_capacity);
    check(n == -1 || (n >= 7 && n <= config_record_capacity), "avcC length");
    if (n > 0) {
        const auto len = static_cast<uint32_t>(n);
        check(rec[0] == 1, "avcC version");
        check((rec[5] & 0x1F) == cfg.sps_count, "avcC SPS count");
        uint32_t pos = 6;
        check(walk_sized(rec.data(), len, pos, cfg.sps_count), "avcC SPS run past the record");
        check(pos < len && rec[pos] == cfg.pps_count, "avcC PPS count");
        ++pos;
        check(walk_sized(rec.data(), len, pos, cfg.pps_count), "avcC PPS run past the record");
        check(len - pos == 0 || len - pos == 4, "avcC bytes after the PPS");
    }
    std::vector<uint8_t> small(small_capacity);
    const int m = write_avc_record(cfg, small.data(), small_capacity);
    check(m == -1 || (m > 0 && static_cast<uint32_t>(m) <= small_capacity), "small avcC length");
}

void check_hevc_record(hevc_config& cfg, uint32_t small_capacity) {
    std::vector<uint8_t> rec(config_record_capacity);
    const int n = write_hevc_record(cfg, rec.data(), config_record_capacity);
    check(n >= 23 && n <= config_record_capacity, "hvcC length");
    const auto len = static_cast<uint32_t>(n);
    uint32_t pos = 23;
    uint32_t units = 0;
    for (uint32_t a = 0; a < rec[22]; ++a) {
        check(len - pos >= 3, "hvcC array header past the record");
        check((rec[pos] & 0x80) != 0, "hvcC array not marked complete");
        const uint32_t count = read_u16_be(rec.data() + pos + 1);
        pos += 3;
        check(walk_sized(rec.data(), len, pos, count), "hvcC units run past the record");
        units += count;
    }
    check(pos == len, "hvcC bytes after the arrays");
    check(units == cfg.nal_count, "hvcC unit count");
    std::vector<uint8_t> small(small_capacity);
    const int m = write_hevc_record(cfg, small.data(), small_capacity);
    check(m >= 0 && static_cast<uint32_t>(m) <= small_capacity, "small hvcC length");
}

// The conversion bound: each unit gains a 4-byte length and loses a start
// code of at least 3 bytes, and a unit with its start code is 4 bytes or more.
uint32_t full_capacity(uint32_t len) {
    return len + len / 4 + 4;
}

// The export's split (start codes from one scan, units left in place)
// gives the conversion's result and sample, and finds the marker where a
// plain search does.
template <class Config, class Split>
void check_split(const uint8_t* data, uint32_t len, Config& cfg, const conversion_result& want,
                 const std::vector<uint8_t>& sample, uint32_t capacity, Split split) {
    static constexpr uint8_t marker[] = {0x7B, 0x22, 0x74, 0x73, 0x22, 0x3A};
    annexb_scan scan;
    check(scan_annexb(data, len, marker, sizeof marker, scan), "scan out of memory");
    const uint8_t* at = std::search(data, data + len, marker, marker + sizeof marker);
    check(scan.pattern_at ==
              (at == data + len ? std::optional<uint32_t>() : std::optional<uint32_t>(at - data)),
          "marker found elsewhere than by a plain search");
    std::vector<nal_unit_span> units;
    const conversion_result r = split(data, len, scan.start_code_ends, cfg, capacity, units);
    check(r.error == want.error && r.key_flag == want.key_flag && r.bytes == want.bytes,
          "split and conversion results differ");
    if (r.error != 0)
        return;
    uint64_t pos = 0;
    for (const nal_unit_span& u : units) {
        check(read_u32_be(sample.data() + pos) == u.len, "split unit length differs");
        check(std::memcmp(sample.data() + pos + 4, data + u.offset, u.len) == 0,
              "split unit bytes differ");
        pos += 4 + uint64_t{u.len};
    }
    check(pos == r.bytes, "split units do not fill the sample");
}

void fuzz_h264(const uint8_t* data, uint32_t len, uint32_t small_capacity) {
    auto cfg = std::make_unique<avc_config>();
    cfg->nal_length_size = 4;
    auto split_cfg = std::make_unique<avc_config>(*cfg);
    const uint32_t full = full_capacity(len);
    std::vector<uint8_t> out(full);
    conversion_result r = convert_annexb_h264(data, len, *cfg, out.data(), full);
    check_result(r, full);
    check_prefixed(out.data(), r.bytes);
    check_split(data, len, *split_cfg, r, out, full, split_annexb_h264);
    // Again into a smaller buffer: identical sets, units left out.
    std::vector<uint8_t> small(small_capacity);
    r = convert_annexb_h264(data, len, *cfg, small.data(), small_capacity);
    check_result(r, small_capacity);
    check_prefixed(small.data(), r.bytes);
    check_avc_store(*cfg);
    check_avc_record(*cfg, small_capacity);
    for (int i = 0; i < cfg->sps_count; ++i)
        parse_h264_sps(cfg->store + cfg->sps[i].offset, cfg->sps[i].len);
}

void fuzz_h265(const uint8_t* data, uint32_t len, uint32_t small_capacity) {
    auto cfg = std::make_unique<hevc_config>();
    cfg->configuration_version = 1;
    cfg->length_size_minus_one = 3;
    auto split_cfg = std::make_unique<hevc_config>(*cfg);
    const uint32_t full = full_capacity(len);
    std::vector<uint8_t> out(full);
    conversion_result r = convert_annexb_h265(data, len, *cfg, out.data(), full);
    check_result(r, full);
    check_prefixed(out.data(), r.bytes);
    check_split(data, len, *split_cfg, r, out, full, split_annexb_h265);
    std::vector<uint8_t> small(small_capacity);
    r = convert_annexb_h265(data, len, *cfg, small.data(), small_capacity);
    check_result(r, small_capacity);
    check_prefixed(small.data(), r.bytes);
    check_hevc_store(*cfg);
    check_hevc_record(*cfg, small_capacity);
    const hevc_config::unit* vps = nullptr;
    for (int i = 0; i < cfg->nal_count; ++i) {
        const hevc_config::unit& u = cfg->units[i];
        if (u.type == 32 && vps == nullptr)
            vps = &u;
        if (u.type == 33 && vps != nullptr)
            parse_h265_sps(cfg->store + vps->offset, vps->len, cfg->store + u.offset, u.len);
    }
}

void fuzz_sps(const uint8_t* data, size_t size) {
    parse_h264_sps(data, size);
    if (size > 0) {
        // The first byte splits the rest into a VPS and an SPS.
        const size_t split = 1 + data[0] % size;
        parse_h265_sps(data + 1, split - 1, data + split, size - split);
    }
    const size_t cap = std::min<size_t>(size, 1024);
    std::vector<uint8_t> rbsp(cap);
    const size_t n = nal_to_rbsp(data, size, rbsp.data(), cap);
    check(n <= cap && n <= size, "nal_to_rbsp wrote past its bounds");
}

void fuzz_adts(const uint8_t* data, uint32_t len) {
    aac_config cfg = {};
    const int rc = read_adts_pce(data, len, cfg);
    check(cfg.pce_len >= 0 && cfg.pce_len <= static_cast<int32_t>(sizeof cfg.pce), "pce_len");
    check(rc == 0 || (rc == -1 && cfg.pce_len == 0), "a refused element left a configuration");
}

// Access units cover the stream from the first start code to the end, in
// order; ADTS frames cover it from the start, each with its whole header.
void fuzz_splitters(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> stream(data, data + size);
    for (es_codec codec : {es_codec::h264, es_codec::h265}) {
        size_t total = 0;
        const auto units = split_access_units(stream, codec);
        for (const access_unit& au : units) {
            check(!au.data.empty(), "empty access unit");
            total += au.data.size();
        }
        check(total <= size, "access units longer than the stream");
        size_t at = size - total;
        for (const access_unit& au : units) {
            check(std::memcmp(au.data.data(), data + at, au.data.size()) == 0,
                  "access unit bytes differ from the stream");
            at += au.data.size();
        }
    }
    size_t at = 0;
    for (const auto& frame : split_adts_frames(stream)) {
        check(frame.size() >= 7 && frame.size() <= size - at, "ADTS frame length");
        check(std::memcmp(frame.data(), data + at, frame.size()) == 0,
              "ADTS frame bytes differ from the stream");
        check(adts_sample_rate(frame) >= 0, "negative sample rate");
        at += frame.size();
    }
}

}  // namespace

int fuzz_bitstream(const uint8_t* data, size_t size) {
    set_log_sink(discard_log, nullptr);
    // Frame payloads are 32-bit lengths in a record file.
    const auto len = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX / 2));
    // The last byte picks a capacity that cuts some units off.
    const uint32_t small_capacity = len > 0 ? (data[len - 1] * 37u) % (full_capacity(len) + 1) : 0;
    fuzz_h264(data, len, small_capacity);
    fuzz_h265(data, len, small_capacity);
    fuzz_sps(data, size);
    fuzz_adts(data, len);
    fuzz_splitters(data, size);
    return 0;
}
