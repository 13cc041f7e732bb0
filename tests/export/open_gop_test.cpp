// Open and closed GOPs told apart by the NAL types of their pictures: one
// GOP of hand-made access units per row, the answer per row.
#include "export/open_gop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/record_format.h"
#include "tools/record_writer/record_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// A unit with a 4-byte start code: an H.265 header (type, layer 0,
// temporal id 1) or an H.264 one (nal_ref_idc 3), then one byte of slice
// data that opens a picture.
bytes h265_unit(uint8_t type) {
    return {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01, 0x80};
}
bytes h264_unit(uint8_t type) {
    return {0, 0, 0, 1, static_cast<uint8_t>(0x60 | type), 0x88};
}

bytes access_unit(std::initializer_list<uint8_t> types, bool h265) {
    bytes au;
    for (const uint8_t t : types) {
        const bytes u = h265 ? h265_unit(t) : h264_unit(t);
        au.insert(au.end(), u.begin(), u.end());
    }
    return au;
}

// H.265 types as they appear here.
constexpr uint8_t trail_r = 1, radl_n = 6, rasl_n = 8, rasl_r = 9, bla_w_lp = 16, idr_w_radl = 19,
                  cra = 21, vps = 32, sps = 33, pps = 34, sei = 39;
// H.264 types.
constexpr uint8_t non_idr = 1, idr = 5, h264_sei = 6, h264_sps = 7, h264_pps = 8;

struct frame {
    std::initializer_list<uint8_t> types;  // its units
    bool audio = false;                    // an AAC frame instead
};

bytes gop_of(const std::vector<frame>& frames, bool h265) {
    std::vector<rec_frame> out;
    uint64_t pts = 1000;
    for (const frame& f : frames) {
        if (f.audio)
            out.push_back(rec_frame{pts, frame_type_aac, bytes{0xFF, 0xF1, 0x50, 0x80}});
        else
            out.push_back(rec_frame{pts, h265 ? frame_type_h265 : frame_type_h264,
                                    access_unit(f.types, h265)});
        pts += 40;
    }
    return encode_frames(out);
}

TEST(open_gop, told_by_the_first_picture_and_its_leading_pictures) {
    struct row {
        const char* name;
        bool h265;
        std::vector<frame> frames;
        bool open;
    } const rows[] = {
        {"H.265 IDR with leading pictures that need nothing before it", true,
         {{{vps, sps, pps, idr_w_radl}}, {{radl_n}}, {{trail_r}}}, false},
        {"H.265 CRA with skipped leading pictures", true,
         {{{vps, sps, pps, sei, cra}}, {{rasl_r}}, {{rasl_n}}, {{trail_r}}}, true},
        {"H.265 CRA whose RASL pictures follow decodable ones", true,
         {{{cra}}, {{radl_n}}, {{rasl_n}}, {{trail_r}}}, true},
        {"H.265 CRA without leading pictures (no B-frames)", true,
         {{{vps, sps, pps, cra}}, {{trail_r}}, {{trail_r}}}, false},
        {"H.265 CRA whose only leading pictures decode on their own", true,
         {{{cra}}, {{radl_n}}, {{trail_r}}}, false},
        {"H.265 RASL after the first trailing picture is not this CRA's", true,
         {{{cra}}, {{trail_r}}, {{rasl_n}}}, false},
        {"H.265 BLA: its leading pictures are never shown", true,
         {{{bla_w_lp}}, {{rasl_n}}, {{trail_r}}}, false},
        {"H.265 GOP that begins without a random access point", true,
         {{{trail_r}}, {{trail_r}}}, true},
        {"H.265 parameter sets and audio before the CRA", true,
         {{{vps, sps, pps}}, {{}, true}, {{cra}}, {{rasl_n}}}, true},
        {"H.265 GOP with no picture", true, {{{vps, sps, pps}}, {{}, true}}, false},
        {"H.264 IDR", false, {{{h264_sps, h264_pps, idr}}, {{non_idr}}}, false},
        {"H.264 I picture that is not IDR", false,
         {{{h264_sei, h264_sps, h264_pps, non_idr}}, {{non_idr}}}, true},
        {"H.264 parameter sets alone before the IDR", false,
         {{{h264_sps, h264_pps}}, {{idr}}}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes gop = gop_of(r.frames, r.h265);
        EXPECT_EQ(gop_is_open(gop.data(), static_cast<uint32_t>(gop.size())), r.open);
    }
}

// A frame whose length runs past the GOP ends the look: nothing past the
// bytes given is read.
TEST(open_gop, a_frame_running_past_the_gop_is_not_read) {
    bytes gop = gop_of({{{cra}}, {{rasl_n}}}, true);
    const bytes whole = gop;
    for (uint32_t len = 0; len < whole.size(); ++len) {
        SCOPED_TRACE(len);
        const bytes cut(whole.begin(), whole.begin() + len);
        EXPECT_FALSE(gop_is_open(cut.data(), len));
    }
    EXPECT_TRUE(gop_is_open(gop.data(), static_cast<uint32_t>(gop.size())));
}

}  // namespace
