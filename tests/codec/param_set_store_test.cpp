// Annex-B conversion with the parameter-set stores, and the AVC / HEVC
// decoder configuration records made from what they collect.
#include "codec/param_set_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/annexb_scan.h"
#include "codec/decoder_config.h"
#include "tests/support/bitstream_builder.h"
#include "tests/support/media.h"
#include "tools/es/elementary_stream.h"

namespace {

// The result is a three-byte start code followed by the unit. An empty nal is allowed and gives a
// bare start code, which is how the tests make an empty unit.
bytes sc3(const bytes& nal) {
    return cat({{0, 0, 1}, nal});
}
// The extra leading zero of this form also reads as a trailing zero of the unit before it, so the
// conversion has to drop it from that unit and not count it as data.
bytes sc4(const bytes& nal) {
    return cat({{0, 0, 0, 1}, nal});
}

// H.264 parameter sets: an SPS of a profile with an id, a PPS with an id.
bytes avc_sps(uint32_t id, uint8_t profile_idc = 66, uint32_t extra = 0) {
    bit_builder b;
    b.put(0x67, 8);
    b.put(profile_idc, 8);
    b.put(0xC0, 8);
    b.put(30, 8);
    b.ue(id);
    // The high profile carries these fields between the id and the frame number field, so a parser
    // has to know the profile to read on. The values 1, 2 and 1 mean 4:2:0, 10-bit luma and 9-bit
    // chroma, chosen to differ so that swapped fields show up in the record.
    if (profile_idc == 100) {
        b.ue(1);  // chroma_format_idc
        b.ue(2);  // bit_depth_luma_minus8
        b.ue(1);  // bit_depth_chroma_minus8
        // Two flags are left clear, the second being the scaling matrix flag, so no scaling lists
        // follow.
        b.put(0, 2);
    }
    b.ue(extra);  // log2_max_frame_num_minus4: makes sets of one id differ
    return escape(b.finish());
}
// The pad goes in after escaping. Since 0x5A is neither 0 nor 1 it cannot form a start code or
// need escaping, so a pad of n makes the unit exactly n bytes longer. That gives exact control
// when filling the store.
bytes avc_pps(uint32_t id, size_t pad = 0) {
    bit_builder b;
    b.put(0x68, 8);
    b.ue(id);
    b.ue(0);
    bytes pps = escape(b.finish());
    pps.insert(pps.end(), pad, 0x5A);
    return pps;
}
// The low five bits of the first byte give the unit type: 0x65 is 5, an IDR slice, 0x41 is 1, a
// non-IDR slice, and 0x06 is 6, SEI. None of the three ends in a zero byte, so trimming trailing
// zeros leaves them whole.
const bytes idr = {0x65, 0x88, 0x84, 0x21};
const bytes p_slice = {0x41, 0x9A, 0x02};
const bytes sei = {0x06, 0x05, 0x01, 0x80};

// The configuration lives as long as the fixture, so parameter sets gathered by one run are still
// stored in the next. The output buffer is written from its start again by each run, so check the
// written bytes before running again.
struct avc_fixture {
    std::unique_ptr<avc_config> cfg = std::make_unique<avc_config>();
    bytes out = bytes(8192);
    // The capacity may be smaller than the buffer, to test units that do not fit, but must not
    // exceed the 8192 bytes that out holds.
    conversion_result run(const bytes& payload, uint32_t capacity = 8192) {
        return convert_annexb_h264(payload.data(), static_cast<uint32_t>(payload.size()), *cfg,
                                   out.data(), capacity);
    }
    bytes written(const conversion_result& r) const {
        return bytes(out.begin(), out.begin() + r.bytes);
    }
    // A negative result from the writer becomes an empty vector, so a test can check for failure
    // with empty().
    bytes record() const {
        bytes rec(config_record_capacity);
        int n = write_avc_record(*cfg, rec.data(), config_record_capacity);
        return n > 0 ? bytes(rec.begin(), rec.begin() + n) : bytes{};
    }
};

TEST(ConvertAnnexbH264, UnitsBetweenStartCodes) {
    const bytes sps = avc_sps(0);
    const bytes pps = avc_pps(0);
    // Junk before the first start code, 4- and 3-byte start codes, trailing
    // zeros, an empty unit and trailing zeros at the end of the payload.
    bytes payload =
        cat({{0x12, 0x34}, sc4(sps), sc3(pps), {0, 0}, sc3({}), sc4(sei), sc3(idr), {0, 0, 0}});
    // Two of the pieces must leave no trace in the output: the junk 12 34, as no start code
    // precedes it, and the empty unit, as nothing but zeros lies between its start code and the
    // next. Four units remain.
    avc_fixture f;
    conversion_result r = f.run(payload);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.key_flag, 1);
    EXPECT_EQ(f.written(r), cat({prefixed(sps), prefixed(pps), prefixed(sei), prefixed(idr)}));
    EXPECT_EQ(f.cfg->sps_count, 1);
    EXPECT_EQ(f.cfg->pps_count, 1);
}

// The units as a plain byte-by-byte walk finds them: the leftmost 00 00 01
// from where the last start code ended, trailing zeros dropped, empty
// units skipped. The conversion's faster search must agree on every input.
bytes units_by_byte_walk(const bytes& p) {
    bytes out;
    bool in_unit = false;
    size_t begin = 0;
    // Trimming comes before the emptiness test, so a unit made of zeros alone is skipped as well.
    // It also takes away the first zero of a four-byte start code: in 41 00 00 00 01 the match is
    // at index 2, and the zero at index 1 goes here.
    auto emit = [&](size_t from, size_t to) {
        while (to > from && p[to - 1] == 0)
            --to;
        if (to > from)
            out = cat({out, prefixed(bytes(p.begin() + from, p.begin() + to))});
    };
    // The bound is written as a sum because p.size() - 3 would wrap round for payloads shorter
    // than three bytes.
    for (size_t i = 0; i + 3 <= p.size();) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            // Bytes before the first start code belong to no unit. They are passed over here
            // because in_unit is still false.
            if (in_unit)
                emit(begin, i);
            in_unit = true;
            // Going past the whole start code makes begin the first byte of the unit. With two
            // start codes in a row the next match has i equal to begin, and emit gets an empty
            // range.
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    // No start code closes the last unit, so it runs to the end of the payload. If none was found
    // at all, the result stays empty.
    if (in_unit)
        emit(begin, p.size());
    return out;
}

// Payloads dense in 00 and 01 bytes put start codes, near misses and runs
// of zeros at every position, the ends included.
TEST(ConvertAnnexbH264, AgreesWithAByteByByteWalk) {
    // Three of the eight entries are 0 and two are 1, so a start code begins at a given position
    // with a chance of 9 in 256, about once in 28 bytes. No entry has type 7 or 8 in its low five
    // bits, so no parameter set is stored and the error flag must stay 0.
    const uint8_t alphabet[] = {0, 0, 0, 1, 1, 3, 0x41, 0x9A};
    // A fixed seed repeats the same payloads on each run with the same C library, so a failure can
    // be reproduced.
    std::srand(12);
    for (int n = 0; n < 3000; ++n) {
        bytes payload(static_cast<size_t>(std::rand() % 64));
        for (uint8_t& b : payload)
            b = alphabet[std::rand() % sizeof alphabet];
        // A fresh fixture keeps the payloads independent, and 8192 bytes are ample for one of at
        // most 63 bytes.
        avc_fixture f;
        const conversion_result r = f.run(payload);
        ASSERT_EQ(r.error, 0);
        ASSERT_EQ(f.written(r), units_by_byte_walk(payload)) << testing::PrintToString(payload);
    }
}

// The first payload ends in 00 00 02, one off a start code. The second is empty, where data() may
// be a null pointer and the conversion must cope with length 0.
TEST(ConvertAnnexbH264, NoStartCodeWritesNothing) {
    avc_fixture f;
    conversion_result r = f.run({0x65, 0x88, 0x00, 0x00, 0x02});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.key_flag, 0);
    r = f.run({});
    EXPECT_EQ(r.bytes, 0u);
}

// The flag is 0 without a slice, 1 when the last slice is IDR (type 5) and 2 when it is of types 1
// to 4. Other units leave it as it was, so SEI after an IDR slice keeps 1.
TEST(ConvertAnnexbH264, KeyFlagFollowsLastSlice) {
    struct row {
        const char* what;
        bytes payload;
        int key_flag;
    } rows[] = {
        {"IDR", cat({sc4(avc_sps(0)), sc3(avc_pps(0)), sc3(idr)}), 1},
        {"P slice", sc3(p_slice), 2},
        {"IDR then non-IDR slice", cat({sc3(idr), sc3(p_slice)}), 2},
        {"non-IDR then IDR slice", cat({sc3(p_slice), sc3(idr)}), 1},
        {"SEI after the IDR slice", cat({sc3(idr), sc3(sei)}), 1},
        {"slice types 2 to 4", cat({sc3({0x22, 0x80}), sc3({0x23, 0x80}), sc3({0x24, 0x80})}), 2},
        {"no slice", cat({sc3(sei), sc3({0x09, 0xF0})}), 0},
    };
    for (const auto& r : rows) {
        avc_fixture f;
        EXPECT_EQ(f.run(r.payload).key_flag, r.key_flag) << r.what;
    }
}

// With their length prefixes the three units take 7, 104 and 8 bytes, 119 together. The capacities
// below are picked around these sums.
TEST(ConvertAnnexbH264, UnitThatDoesNotFitIsLeftOut) {
    bytes big(100, 0x77);
    big[0] = 0x65;
    bytes payload = cat({sc3(p_slice), sc3(big), sc3(sei)});
    const bytes all = cat({prefixed(p_slice), prefixed(big), prefixed(sei)});
    avc_fixture f;
    conversion_result r = f.run(payload, static_cast<uint32_t>(all.size()));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(f.written(r), all);

    // With 118 bytes the first two units use 111 and leave 7, one short of what the SEI needs.
    r = f.run(payload, static_cast<uint32_t>(all.size() - 1));
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(f.written(r), cat({prefixed(p_slice), prefixed(big)}));

    // The large unit is left out, a later one that fits still goes in.
    r = f.run(payload, static_cast<uint32_t>(prefixed(p_slice).size() + prefixed(sei).size() + 50));
    // The capacity is 7 + 8 + 50 = 65. After the P slice 58 bytes are left, too few for the 104 of
    // the large unit but enough for the 8 of the SEI. A conversion that stopped at the first
    // misfit would lose the SEI.
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(f.written(r), cat({prefixed(p_slice), prefixed(sei)}));
    EXPECT_EQ(r.key_flag, 1);  // the unit left out still counts as the last slice

    // With a capacity of 0 the output pointer may be null: no unit fits, so nothing is written and
    // the error flag reports it.
    r = convert_annexb_h264(payload.data(), static_cast<uint32_t>(payload.size()), *f.cfg, nullptr,
                            0);
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.bytes, 0u);
}

// The steps build on one store: fill it, repeat sets already held, then replace and add. The
// record is compared byte for byte, so the order of the sets counts as well as their contents.
TEST(ConvertAnnexbH264, ParameterSetsIdenticalReplacedAndAdded) {
    avc_fixture f;
    const bytes sps0 = avc_sps(0);
    const bytes sps0_new = avc_sps(0, 66, 5);
    const bytes sps1 = avc_sps(1);
    const bytes pps0 = avc_pps(0);
    const bytes pps0_long = avc_pps(0, 40);
    const bytes pps1 = avc_pps(1, 3);

    f.run(cat({sc3(sps0), sc3(pps0), sc3(pps1)}));
    const bytes first = f.record();
    uint16_t used = f.cfg->used;
    f.run(cat({sc3(sps0), sc3(pps1)}));  // identical: nothing changes
    EXPECT_EQ(f.record(), first);
    EXPECT_EQ(f.cfg->used, used);

    // A stored id replaces; the store stays packed behind a longer PPS.
    conversion_result r = f.run(cat({sc3(pps0_long), sc3(sps0_new), sc3(sps1)}));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(f.cfg->sps_count, 2);
    EXPECT_EQ(f.cfg->pps_count, 2);
    // The total covers just the four current sets, so bytes of the replaced ones must not stay
    // behind as gaps.
    EXPECT_EQ(f.cfg->used, sps0_new.size() + sps1.size() + pps0_long.size() + pps1.size());
    // The last header byte is 0xE0 with the SPS count of 2 in its low five bits. A replaced set
    // keeps its place, so id 0 still comes before id 1 in both lists. The high length bytes are 0
    // because these sets are shorter than 256 bytes.
    bytes expected = cat({{1, 66, 0xC0, 30, 0xFF, 0xE2},
                          {0, static_cast<uint8_t>(sps0_new.size())},
                          sps0_new,
                          {0, static_cast<uint8_t>(sps1.size())},
                          sps1,
                          {2},
                          {0, static_cast<uint8_t>(pps0_long.size())},
                          pps0_long,
                          {0, static_cast<uint8_t>(pps1.size())},
                          pps1});
    EXPECT_EQ(f.record(), expected);
}

TEST(ConvertAnnexbH264, FullStoresSetTheErrorFlag) {
    // Bytes: a set that would pass 4096 bytes is refused, the old one kept.
    avc_fixture f;
    // This PPS takes a little over 3000 bytes, so one of over 1200 more would pass the 4096-byte
    // limit while the table of entries is still nearly empty.
    bytes big_pps = avc_pps(0, 3000);
    EXPECT_EQ(f.run(cat({sc3(avc_sps(0)), sc3(big_pps)})).error, 0);
    bytes bigger = avc_pps(1, 1200);
    conversion_result r = f.run(cat({sc3(bigger), sc3(idr)}));
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.bytes, prefixed(bigger).size() + prefixed(idr).size());  // still appended
    EXPECT_EQ(f.cfg->pps_count, 1);
    // The unit's own bytes and the pad of 4095 together exceed 4096, so it would not fit even in
    // an empty store. The output buffer has room for it, so the error comes from the store.
    r = f.run(sc3(avc_pps(0, 4095)));  // replacing by one that does not fit
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(f.cfg->pps_count, 1);
    // The parts are the 6-byte header, a 2-byte length and the SPS, the PPS count, then a 2-byte
    // length and the PPS. The size proves that the old PPS is still there in full after the
    // refused replacement.
    EXPECT_EQ(f.record().size(), 6 + 2 + avc_sps(0).size() + 1 + 2 + big_pps.size());

    // Count: pps_count is 8 bits, so 255 PPS fill the table.
    avc_fixture g;
    // These sets are a few bytes long, so all 255 stay far below the byte limit and the count is
    // what fills up.
    bytes many;
    for (uint32_t id = 0; id < 255; ++id)
        many = cat({many, sc3(avc_pps(id))});
    EXPECT_EQ(g.run(many).error, 0);
    EXPECT_EQ(g.cfg->pps_count, 255);
    EXPECT_EQ(g.run(sc3(avc_pps(255))).error, 1);
    EXPECT_EQ(g.run(sc3(avc_pps(254, 2))).error, 0);  // a stored id still replaces
    EXPECT_EQ(g.cfg->pps_count, 255);

    // Every SPS id 0-31 fits; the record's 5-bit count cannot hold 32.
    avc_fixture h;
    // A PPS goes in first so that the record has both kinds of set, and its later failure comes
    // from the number of SPS.
    bytes sets = sc3(avc_pps(0));
    for (uint32_t id = 0; id < 31; ++id)
        sets = cat({sets, sc3(avc_sps(id))});
    EXPECT_EQ(h.run(sets).error, 0);
    bytes rec = h.record();
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[5], 0xE0 | 31);
    // The store and the record have different limits. The 32nd SPS is stored without an error, and
    // the failure shows up when the record is written.
    EXPECT_EQ(h.run(sc3(avc_sps(31))).error, 0);
    EXPECT_EQ(h.cfg->sps_count, 32);
    EXPECT_TRUE(h.record().empty());
    // An id no SPS may have is not stored.
    EXPECT_EQ(h.run(sc3(avc_sps(32))).error, 0);
    // An id of 32 is outside the valid range of 0 to 31. It is ignored without setting the error
    // flag, unlike a set refused for lack of room.
    EXPECT_EQ(h.cfg->sps_count, 32);
}

// The fifth header byte is 0xFC with the length size minus one in its low two bits, so 4 gives
// 0xFF and 2 gives 0xFD. The high profile's tail holds 0xFC | 1, 0xF8 | 2 and 0xF8 | 1 for chroma
// format and bit depths, then a zero count of SPS extensions.
TEST(WriteAvcRecord, LayoutAndHighProfileExtension) {
    struct row {
        const char* what;
        uint8_t profile;
        uint8_t nal_length_size;
        bytes head;
        bytes tail;
    } rows[] = {
        {"baseline", 66, 4, {1, 66, 0xC0, 30, 0xFF, 0xE1}, {}},
        {"2-byte lengths", 66, 2, {1, 66, 0xC0, 30, 0xFD, 0xE1}, {}},
        {"high: chroma 1, luma 10 bits, chroma 9 bits",
         100,
         4,
         {1, 100, 0xC0, 30, 0xFF, 0xE1},
         {0xFD, 0xFA, 0xF9, 0x00}},
    };
    for (const auto& r : rows) {
        avc_fixture f;
        bytes sps = avc_sps(0, r.profile);
        bytes pps = avc_pps(0);
        f.run(cat({sc3(sps), sc3(pps)}));
        // The length size is not part of the stream, so it is set by hand. Doing so after the
        // conversion is enough because the record is written later.
        f.cfg->nal_length_size = r.nal_length_size;
        bytes expected = cat({r.head,
                              {0, static_cast<uint8_t>(sps.size())},
                              sps,
                              {1},
                              {0, static_cast<uint8_t>(pps.size())},
                              pps,
                              r.tail});
        EXPECT_EQ(f.record(), expected) << r.what;

        // A buffer of exactly the record's size must be accepted, and one byte less must give -1,
        // which pins the bounds check from both sides.
        bytes out(expected.size());
        EXPECT_EQ(write_avc_record(*f.cfg, out.data(), static_cast<uint32_t>(out.size())),
                  static_cast<int>(expected.size()))
            << r.what;
        EXPECT_EQ(write_avc_record(*f.cfg, out.data(), static_cast<uint32_t>(out.size() - 1)), -1)
            << r.what;
    }
    // With no parameter sets collected there is nothing to describe, so the writer fails although
    // 64 bytes are available.
    avc_config empty = {};
    bytes out(64);
    EXPECT_EQ(write_avc_record(empty, out.data(), 64), -1);
}

// --- H.265 ------------------------------------------------------------------

void put_ptl(bit_builder& b, uint32_t level) {
    // The fields add up to 96 bits, or 12 bytes. The first three make the byte 00 1 00010, which
    // is 0x22, as the record test expects.
    b.put(0, 2);  // general_profile_space
    b.put(1, 1);  // general_tier_flag
    b.put(2, 5);  // general_profile_idc: Main 10
    b.put(0x20000000, 32);
    // The lowest and the highest bit of the 48 are both set, so a value cut to 32 bits or shifted
    // by one would show in the record.
    b.put(0xB00000000001ull, 48);
    b.put(level, 8);
}

// The default level of 120 and the single sub-layer differ on purpose from the SPS, which has
// level 123 and two sub-layers, so tests can tell which set a record field came from. The header
// 0x4001 has type 32.
bytes hevc_vps(uint32_t id, uint32_t level = 120) {
    bit_builder b;
    b.put(0x4001, 16);
    b.put(id, 4);
    b.put(3, 2);
    b.put(0, 6);
    b.put(0, 3);
    b.put(1, 1);
    b.put(0xFFFF, 16);
    put_ptl(b, level);
    return escape(b.finish());
}

// An SPS with two sub-layers (one with profile and level fields), 4:2:2,
// 10-bit luma, 12-bit chroma and a conformance window.
bytes hevc_sps(uint32_t id, uint32_t width = 1920) {
    bit_builder b;
    b.put(0x4201, 16);
    b.put(0, 4);
    b.put(1, 3);  // sps_max_sub_layers_minus1
    b.put(1, 1);  // sps_temporal_id_nesting_flag
    put_ptl(b, 123);
    // With more than one sub-layer, eight pairs of flag bits are present. One pair is used here
    // and the 14 zero bits fill the other seven.
    b.put(3, 2);  // sub-layer 0: profile and level present
    b.put(0, 14);
    // A parser has to skip these 88 bits and the level byte after them to reach the id. Skipping
    // too few or too many would give a wrong id, size and bit depth.
    b.put(0, 44);  // sub-layer profile fields: 88 bits
    b.put(0, 44);
    b.put(90, 8);
    b.ue(id);
    b.ue(2);  // chroma_format_idc
    b.ue(width);
    b.ue(1080);
    b.put(1, 1);
    // The window offsets are variable-length codes that come before the bit depths, so they must
    // be read even by code that has no use for them.
    for (uint32_t v : {0u, 0u, 0u, 4u})
        b.ue(v);
    b.ue(2);  // bit_depth_luma_minus8
    b.ue(4);  // bit_depth_chroma_minus8
    return escape(b.finish());
}

// The id follows directly after the two header bytes (type 34), so the rest can be padding without
// upsetting the lookup by id.
bytes hevc_pps(uint32_t id, size_t pad = 0) {
    bit_builder b;
    b.put(0x4401, 16);
    b.ue(id);
    bytes pps = escape(b.finish());
    pps.insert(pps.end(), pad, 0x5A);
    return pps;
}

struct hevc_fixture {
    std::unique_ptr<hevc_config> cfg = std::make_unique<hevc_config>();
    bytes out = bytes(8192);
    conversion_result run(const bytes& payload) {
        return convert_annexb_h265(payload.data(), static_cast<uint32_t>(payload.size()), *cfg,
                                   out.data(), static_cast<uint32_t>(out.size()));
    }
    // The H.265 writer signals a buffer that is too small with 0, not -1, so n serves directly as
    // the length and such a failure gives an empty vector.
    bytes record() {
        bytes rec(config_record_capacity);
        int n = write_hevc_record(*cfg, rec.data(), config_record_capacity);
        return bytes(rec.begin(), rec.begin() + n);
    }
};

// The type sits above the lowest bit of the first header byte, hence the shift: type 19 becomes
// 0x26. The default body supplies the second header byte, 0x01, and one byte of data.
bytes h265_nal(int type, bytes body = {0x01, 0xAF}) {
    body.insert(body.begin(), static_cast<uint8_t>(type << 1));
    return body;
}

// Types 16 to 23 count as key pictures and give 1, other types below 32 give 2, and types from 32
// up leave the flag unchanged. Reserved types follow the range they fall in.
TEST(ConvertAnnexbH265, KeyFlagFollowsLastPictureUnit) {
    struct row {
        const char* what;
        std::vector<int> types;
        int key_flag;
    } rows[] = {
        {"IDR_W_RADL", {32, 33, 34, 19}, 1},
        {"IDR_N_LP", {20}, 1},
        {"BLA", {16, 17, 18}, 1},
        {"CRA", {21}, 1},
        {"reserved IRAP 22, 23", {22, 23}, 1},
        {"TRAIL_R", {1}, 2},
        {"RASL after CRA", {21, 8}, 2},
        {"reserved 24-31", {24, 31}, 2},
        {"suffix SEI after IDR", {19, 40}, 1},
        {"no picture", {35, 39}, 0},
    };
    for (const auto& r : rows) {
        bytes payload;
        // Types 32 to 34 need real contents because the conversion reads their ids. For the others
        // the header is enough.
        for (int t : r.types) {
            bytes nal = t == 32   ? hevc_vps(0)
                        : t == 33 ? hevc_sps(0)
                        : t == 34 ? hevc_pps(0)
                                  : h265_nal(t);
            payload = cat({payload, sc4(nal)});
        }
        hevc_fixture f;
        conversion_result c = f.run(payload);
        EXPECT_EQ(c.key_flag, r.key_flag) << r.what;
        EXPECT_EQ(c.error, 0) << r.what;
    }
}

TEST(ConvertAnnexbH265, StoresParameterSetsByTypeAndId) {
    hevc_fixture f;
    bytes payload = cat({sc4(hevc_vps(0)),
                         sc3(hevc_sps(0)),
                         sc3(hevc_pps(0)),
                         sc3(h265_nal(39)),
                         sc3(h265_nal(19)),
                         {0, 0}});
    conversion_result r = f.run(payload);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(bytes(f.out.begin(), f.out.begin() + r.bytes),
              cat({prefixed(hevc_vps(0)), prefixed(hevc_sps(0)), prefixed(hevc_pps(0)),
                   prefixed(h265_nal(39)), prefixed(h265_nal(19))}));
    EXPECT_EQ(f.cfg->nal_count, 3);  // SEI are not stored

    bytes first = f.record();
    f.run(payload);  // identical
    EXPECT_EQ(f.cfg->nal_count, 3);
    EXPECT_EQ(f.record(), first);

    // Same ids replace; a new PPS id is added; a VPS and an SPS with id 0
    // do not replace each other.
    f.run(cat({sc3(hevc_vps(0, 150)), sc3(hevc_pps(0, 30)), sc3(hevc_pps(7))}));
    // The VPS and the PPS with id 0 are replaced in place, and PPS 7 is the one new entry, so
    // three become four.
    EXPECT_EQ(f.cfg->nal_count, 4);
    bytes rec = f.record();
    EXPECT_EQ(rec[12], 123);  // level from the SPS, not the new VPS
    // The bytes are the array count, then for each array 0x80 plus the unit type (0xA0 is 32), a
    // two-byte unit count, and the units with two-byte lengths. Arrays are ordered by type, and
    // units within one keep their stored order.
    bytes expected_arrays = cat({{3},
                                 {0xA0, 0, 1},
                                 {0, static_cast<uint8_t>(hevc_vps(0, 150).size())},
                                 hevc_vps(0, 150),
                                 {0xA1, 0, 1},
                                 {0, static_cast<uint8_t>(hevc_sps(0).size())},
                                 hevc_sps(0),
                                 {0xA2, 0, 2},
                                 {0, static_cast<uint8_t>(hevc_pps(0, 30).size())},
                                 hevc_pps(0, 30),
                                 {0, static_cast<uint8_t>(hevc_pps(7).size())},
                                 hevc_pps(7)});
    EXPECT_EQ(bytes(rec.begin() + 22, rec.end()), expected_arrays);
}

TEST(ConvertAnnexbH265, FullStoresSetTheErrorFlag) {
    hevc_fixture f;
    bytes pps_all;
    for (uint32_t id = 0; id < 64; ++id)
        pps_all = cat({pps_all, sc3(hevc_pps(id))});
    EXPECT_EQ(f.run(pps_all).error, 0);
    EXPECT_EQ(f.cfg->nal_count, hevc_max_units);
    // The type does not matter for the limit: VPS, SPS and PPS share one table, so 64 PPS leave no
    // room for a VPS.
    EXPECT_EQ(f.run(sc3(hevc_vps(0))).error, 1);  // a 65th unit
    EXPECT_EQ(f.cfg->nal_count, hevc_max_units);
    EXPECT_EQ(f.run(sc3(hevc_pps(3, 10))).error, 0);  // replacing still works

    hevc_fixture g;
    // The padded PPS takes at least 4073 bytes, which leaves at most 23. The SPS is longer than
    // that on account of its profile fields alone, so the byte limit is hit with one entry in the
    // table.
    EXPECT_EQ(g.run(sc3(hevc_pps(0, 4070))).error, 0);
    EXPECT_EQ(g.run(sc3(hevc_sps(0))).error, 1);  // over 4096 bytes
    EXPECT_EQ(g.cfg->nal_count, 1);
}

TEST(WriteHevcRecord, HeaderFromVpsAndSps) {
    hevc_fixture f;
    f.run(cat({sc4(hevc_vps(0)), sc4(hevc_sps(0)), sc4(hevc_pps(0))}));
    // These two fields are not found in the stream, so they are filled in by hand before the
    // record is written.
    f.cfg->configuration_version = 1;
    f.cfg->length_size_minus_one = 3;
    bytes rec = f.record();
    ASSERT_GT(rec.size(), 23u);
    // The packed byte 0x17 is 00 010 1 11 in bits: frame rate mode 0, two temporal layers, nesting
    // set, and a length size minus one of 3. Chroma and depth bytes have their unused high bits
    // set, as in 0xFC | 2 = 0xFE and 0xF8 | 4 = 0xFC.
    const bytes header = {
        1,                                   // configurationVersion
        0x22,                                // profile space 0, tier 1, profile_idc 2
        0x20, 0x00, 0x00, 0x00,              // compatibility flags
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x01,  // constraint indicator flags
        123,                                 // general_level_idc of the SPS
        0xF0, 0x00,                          // min_spatial_segmentation_idc
        0xFC,                                // parallelismType
        0xFE,                                // chroma_format_idc 2
        0xFA,                                // bit depth luma 10
        0xFC,                                // bit depth chroma 12
        0x00, 0x00,                          // avgFrameRate
        0x17,                                // 2 temporal layers, nested, 4-byte lengths
        3,                                   // numOfArrays
    };
    EXPECT_EQ(bytes(rec.begin(), rec.begin() + 23), header);
    EXPECT_EQ(f.cfg->general_level_idc, 123);
    EXPECT_EQ(f.cfg->num_temporal_layers, 2);
    EXPECT_EQ(f.cfg->general_constraint_indicator_flags, 0xB00000000001ull);

    // The exact size must succeed and one byte less must give 0, so the writer has to check its
    // room down to the last byte.
    bytes out(rec.size());
    EXPECT_EQ(write_hevc_record(*f.cfg, out.data(), static_cast<uint32_t>(out.size())),
              static_cast<int>(rec.size()));
    EXPECT_EQ(write_hevc_record(*f.cfg, out.data(), static_cast<uint32_t>(out.size() - 1)), 0);
}

// hvc1 requires every VPS, SPS and PPS in hvcC: the record marks each of
// its arrays complete, and holds no array of other units.
TEST(WriteHevcRecord, ArraysMarkedComplete) {
    hevc_fixture f;
    f.run(cat({sc4(hevc_vps(0)), sc4(hevc_sps(0)), sc4(hevc_pps(0)), sc3(hevc_pps(1)),
               sc3(h265_nal(39))}));
    const bytes rec = f.record();
    ASSERT_GT(rec.size(), 23u);
    std::vector<int> types;
    // The arrays start after the 23 header bytes. The walk reads a 3-byte header per array and a
    // 2-byte length per unit, and checks before both reads that they lie inside the record.
    size_t pos = 23;
    for (unsigned a = 0; a < rec[22]; ++a) {
        ASSERT_LE(pos + 3, rec.size()) << "array " << a;
        EXPECT_EQ(rec[pos] & 0x80, 0x80) << "array " << a;
        types.push_back(rec[pos] & 0x3F);
        const size_t units = size_t{rec[pos + 1]} << 8 | rec[pos + 2];
        pos += 3;
        for (size_t u = 0; u < units; ++u) {
            ASSERT_LE(pos + 2, rec.size()) << "array " << a;
            // The length is read at the old position, as the right side is evaluated before pos
            // changes. For a length of 5, pos moves by 7 to the next unit.
            pos += 2 + (size_t{rec[pos]} << 8 | rec[pos + 1]);
        }
    }
    // Ending exactly at the record's size shows that counts and lengths agree with the bytes
    // present. It also catches a last unit whose length runs past the end.
    EXPECT_EQ(pos, rec.size());
    EXPECT_EQ(types, (std::vector<int>{32, 33, 34}));
}

// --- Real streams -----------------------------------------------------------

// Annex-B units of an access unit: lengths and bytes, trailing zeros dropped.
size_t prefixed_size(const bytes& au) {
    // This works out the expected output size without calling the conversion, so that the real
    // streams are checked against an independent count.
    size_t total = 0;
    size_t begin = 0;
    bool in_unit = false;
    auto close = [&](size_t end) {
        while (end > begin && au[end - 1] == 0)
            --end;
        // A unit counts with its bytes and a 4-byte length. Testing in_unit here leaves out what
        // comes before the first start code, and empty units add nothing.
        if (in_unit && end > begin)
            total += 4 + end - begin;
    };
    for (size_t i = 0; i + 2 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            close(i);
            in_unit = true;
            begin = i + 3;
            // Together with the loop's own increment this moves on by three, to the first byte of
            // the unit.
            i += 2;
        }
    }
    close(au.size());
    return total;
}

TEST(RealStreams, EveryAccessUnitConverts) {
    struct row {
        const char* file;
        es_codec codec;
        uint8_t profile;
    } rows[] = {
        {"h264_baseline.h264", es_codec::h264, 66},
        {"h264_high.h264", es_codec::h264, 100},
        {"h265.h265", es_codec::h265, 1},
    };
    for (const auto& r : rows) {
        bytes stream;
        ASSERT_TRUE(read_file_bytes(media_dir() / r.file, stream)) << r.file;
        auto units = split_access_units(stream, r.codec);
        ASSERT_EQ(units.size(), 100u) << r.file;
        // One configuration serves the whole stream, so sets sent with an early access unit are
        // still held at the end, and a repeat of the same set must not raise the counts.
        auto avc = std::make_unique<avc_config>();
        auto hevc = std::make_unique<hevc_config>();
        for (const auto& au : units) {
            // The output can be longer than the input, because a 3-byte start code turns into a
            // 4-byte length. The extra room keeps the error flag from being raised for lack of
            // space.
            bytes out(au.data.size() + 10240);
            auto len = static_cast<uint32_t>(au.data.size());
            conversion_result c = r.codec == es_codec::h264
                                      ? convert_annexb_h264(au.data.data(), len, *avc, out.data(),
                                                            static_cast<uint32_t>(out.size()))
                                      : convert_annexb_h265(au.data.data(), len, *hevc, out.data(),
                                                            static_cast<uint32_t>(out.size()));
            ASSERT_EQ(c.error, 0) << r.file;
            // Expecting 1 or 2 also demands that a slice was found in the access unit, since
            // without one the flag would be 0.
            EXPECT_EQ(c.key_flag, au.key ? 1 : 2) << r.file;
            EXPECT_EQ(c.bytes, prefixed_size(au.data)) << r.file;
        }
        bytes rec(config_record_capacity);
        if (r.codec == es_codec::h264) {
            EXPECT_EQ(avc->sps_count, 1) << r.file;
            EXPECT_EQ(avc->pps_count, 1) << r.file;
            avc->nal_length_size = 4;
            int n = write_avc_record(*avc, rec.data(), config_record_capacity);
            ASSERT_GT(n, 7) << r.file;
            EXPECT_EQ(rec[1], r.profile) << r.file;
            if (r.profile == 100) {  // 4:2:0, 8 bits
                // The extension is the last thing in the record, so it is checked from the end,
                // whatever the lengths of the sets. Chroma format 1 gives 0xFD, and 8-bit depths
                // are stored as 0, giving 0xF8.
                EXPECT_EQ(bytes(rec.begin() + n - 4, rec.begin() + n),
                          (bytes{0xFD, 0xF8, 0xF8, 0x00}));
            }
        } else {
            EXPECT_EQ(hevc->nal_count, 3);
            hevc->configuration_version = 1;
            hevc->length_size_minus_one = 3;
            int n = write_hevc_record(*hevc, rec.data(), config_record_capacity);
            ASSERT_GT(n, 23);
            EXPECT_EQ(rec[1] & 0x1F, r.profile);  // Main
            EXPECT_EQ(rec[16], 0xFD);             // 4:2:0
            EXPECT_EQ(rec[17], 0xF8);
            EXPECT_EQ(rec[21] & 3, 3);
            EXPECT_EQ(rec[22], 3);
            EXPECT_EQ(rec[23], 0xA0);
        }
    }
}

// --- Splitting into units ----------------------------------------------------

// The sample a split stands for: each unit's 4-byte length, then its bytes.
bytes sample_of(const bytes& payload, const std::vector<nal_unit_span>& units) {
    bytes out;
    // A span is an offset and a length into the payload, not a copy, so this must be the same
    // payload that was split.
    for (const nal_unit_span& u : units) {
        const auto from = payload.begin() + static_cast<long>(u.offset);
        out = cat({out, prefixed(bytes(from, from + static_cast<long>(u.len)))});
    }
    return out;
}

testing::AssertionResult same_stores(const avc_config& a, const avc_config& b) {
    auto refs_equal = [](const param_set_ref* x, const param_set_ref* y, int n) {
        for (int i = 0; i < n; ++i) {
            if (x[i].offset != y[i].offset || x[i].len != y[i].len || x[i].id != y[i].id)
                return false;
        }
        return true;
    };
    // The counts are compared first, so the later checks run over entries that both sides have.
    // The store is compared up to used, as bytes beyond it are not part of any set and may differ.
    if (a.sps_count != b.sps_count || a.pps_count != b.pps_count || a.used != b.used ||
        !refs_equal(a.sps, b.sps, a.sps_count) || !refs_equal(a.pps, b.pps, a.pps_count) ||
        std::memcmp(a.store, b.store, a.used) != 0) {
        return testing::AssertionFailure() << "the H.264 parameter-set stores differ";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult same_stores(const hevc_config& a, const hevc_config& b) {
    bool same = a.nal_count == b.nal_count && a.used == b.used &&
                std::memcmp(a.store, b.store, a.used) == 0;
    // The loop condition includes same, so unequal counts skip the loop and the first differing
    // entry ends it.
    for (int i = 0; same && i < a.nal_count; ++i) {
        same = a.units[i].type == b.units[i].type && a.units[i].id == b.units[i].id &&
               a.units[i].offset == b.units[i].offset && a.units[i].len == b.units[i].len;
    }
    if (!same)
        return testing::AssertionFailure() << "the H.265 parameter-set stores differ";
    return testing::AssertionSuccess();
}

// Converts each payload in turn both ways, each with its own store, and
// asks for the same result, the same sample and the same stores.
template <class Config, class Convert, class Split>
void expect_split_agrees(const std::vector<bytes>& payloads, uint32_t headroom, Convert convert,
                         Split split) {
    // Both stores last through the whole list, so replacing, adding and refusing sets are compared
    // on stores with a history, not just on empty ones.
    auto by_copy = std::make_unique<Config>();
    auto by_split = std::make_unique<Config>();
    // The scan and the unit list are reused for all payloads. Units left over from the previous
    // one would make the sample comparison fail.
    annexb_scan scan;
    std::vector<nal_unit_span> units;
    for (const bytes& p : payloads) {
        const auto len = static_cast<uint32_t>(p.size());
        // The split writes no output but gets the same capacity, because it has to report the same
        // units as not fitting.
        const uint32_t capacity = len + headroom;
        bytes out(capacity);
        const conversion_result c = convert(p.data(), len, *by_copy, out.data(), capacity);
        ASSERT_TRUE(scan_annexb(p.data(), len, nullptr, 0, scan));
        const conversion_result s =
            split(p.data(), len, scan.start_code_ends, *by_split, capacity, units);
        ASSERT_EQ(s.error, c.error) << testing::PrintToString(p);
        ASSERT_EQ(s.key_flag, c.key_flag) << testing::PrintToString(p);
        ASSERT_EQ(s.bytes, c.bytes) << testing::PrintToString(p);
        // When something did not fit, the flags, the byte count and the stores are still compared,
        // but not the sample.
        if (c.error == 0) {
            ASSERT_EQ(sample_of(p, units), bytes(out.begin(), out.begin() + c.bytes));
        }
        ASSERT_TRUE(same_stores(*by_split, *by_copy)) << testing::PrintToString(p);
    }
}

// The export's way (start codes from scan_annexb, the units left in the
// payload) against the conversion into a buffer: on payloads dense in
// start codes, parameter-set and slice headers, and zeros; with no
// headroom, so that 3-byte start codes make units no longer fit; and on
// every access unit of the real streams.
TEST(SplitAnnexb, AgreesWithTheConversion) {
    // The same payloads serve both codecs. For H.264, 0x67, 0x68, 0x65 and 0x41 start an SPS, a
    // PPS, an IDR and a non-IDR slice; for H.265, 0x40, 0x42, 0x44 and 0x26 start a VPS, an SPS, a
    // PPS and an IDR picture.
    const uint8_t alphabet[] = {0,    0,    0,    1,    1,    0x67, 0x68,
                                0x65, 0x41, 0x40, 0x42, 0x44, 0x26, 0x9A};
    std::srand(3);
    std::vector<bytes> payloads;
    for (int n = 0; n < 2000; ++n) {
        bytes p(static_cast<size_t>(std::rand() % 400));
        for (uint8_t& b : p)
            b = alphabet[std::rand() % sizeof alphabet];
        payloads.push_back(p);
    }
    // With no headroom 00 00 01 41 9A is 5 bytes long but needs 4 + 2 = 6, so it does not fit.
    // With 10240 extra bytes the space is ample, so an error there comes from a full parameter-set
    // store.
    for (uint32_t headroom : {0u, 10240u}) {
        // A failed assertion in the helper leaves just the helper and the test goes on, so the
        // trace is needed to tell which headroom a message belongs to.
        SCOPED_TRACE(headroom);
        expect_split_agrees<avc_config>(payloads, headroom, convert_annexb_h264, split_annexb_h264);
        expect_split_agrees<hevc_config>(payloads, headroom, convert_annexb_h265,
                                         split_annexb_h265);
    }
    const struct {
        const char* file;
        es_codec codec;
    } streams[] = {{"h264_high.h264", es_codec::h264},
                   {"h264_aud.h264", es_codec::h264},
                   {"h265.h265", es_codec::h265},
                   {"h265_aud.h265", es_codec::h265}};
    for (const auto& r : streams) {
        SCOPED_TRACE(r.file);
        bytes stream;
        ASSERT_TRUE(read_file_bytes(media_dir() / r.file, stream));
        std::vector<bytes> units;
        // The access units stay in stream order, which matters because the stores carry over from
        // one to the next.
        for (const auto& au : split_access_units(stream, r.codec))
            units.push_back(au.data);
        if (r.codec == es_codec::h264)
            expect_split_agrees<avc_config>(units, 10240, convert_annexb_h264, split_annexb_h264);
        else
            expect_split_agrees<hevc_config>(units, 10240, convert_annexb_h265, split_annexb_h265);
    }
}

}  // namespace
