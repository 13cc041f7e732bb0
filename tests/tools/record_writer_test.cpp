// The test record writer: the byte layout that every storage fixture relies on.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "tools/record_writer/record_writer.h"

namespace {

// One frame of 20 + payload bytes per GOP; duration, tag and flags are the same in each.
rec_gop gop_at(uint64_t pts, std::vector<uint8_t> payload) {
    rec_gop g;
    g.pts = pts;
    g.duration = 40;
    g.tag = 9;
    g.flags = 0x02;
    g.frames = {{pts, 1, std::move(payload)}};
    return g;
}

}  // namespace

TEST(RecordWriter, FrameHeaderLayout) {
    // The first pts needs more than 32 bits, which shows the 8-byte field; the empty payload shows
    // that a header alone is a whole frame. The second header follows at 20 + 3 = 23.
    std::vector<uint8_t> b = encode_frames({{0x1122334455ULL, 4, {7, 8, 9}}, {5, 2, {}}});
    ASSERT_EQ(b.size(), 20u + 3 + 20);
    EXPECT_EQ(read_u64_le(b.data()), 0x1122334455ULL);
    EXPECT_EQ(b[10], 4);
    EXPECT_EQ(read_u32_le(b.data() + 12), 3u);
    EXPECT_EQ(b[20], 7);
    EXPECT_EQ(read_u64_le(b.data() + 23), 5u);
    EXPECT_EQ(b[33], 2);
}

TEST(RecordWriter, StoredIndexPointsAtFramesForBothVersions) {
    struct row {
        uint32_t ver;
        uint32_t first_gop;
        uint32_t entry;
        uint32_t head;
    };
    // The first GOP comes after the 512-byte header and room for 20000 index entries: 512 + 20000
    // * 24 = 480512 in version 1, 512 + 20000 * 29 = 580512 in version 2.
    for (row r : {row{1, 480512, 24, 21}, row{2, 580512, 29, 26}}) {
        SCOPED_TRACE(r.ver);
        rec_file_spec spec;
        spec.ver = r.ver;
        spec.local_no = 5;
        spec.gops = {gop_at(1000, {1, 2, 3}), gop_at(2000, {4})};
        std::vector<uint8_t> f = build_record_file(spec);
        const uint8_t* h = f.data();
        EXPECT_EQ(read_u32_le(h + 4), r.ver);
        EXPECT_EQ(read_u32_le(h + 8), f.size());
        EXPECT_EQ(read_u32_le(h + 12), f.size());
        EXPECT_EQ(h[16], 5);
        EXPECT_EQ(read_u32_le(h + 17), 512u);
        EXPECT_EQ(read_u16_le(h + 21), 2);
        // Second entry: its offset is the byte after its GOP header.
        const uint8_t* e = h + 512 + r.entry;
        // The first GOP's frame takes 20 + 3 = 23 bytes. In version 2 the second GOP starts at
        // 580512 + 26 + 23 = 580561 and its frames at 580587.
        uint32_t second_gop = r.first_gop + r.head + 23;
        EXPECT_EQ(read_u16_le(e), 257);
        EXPECT_EQ(read_u32_le(e + 2), second_gop + r.head);
        EXPECT_EQ(read_u32_le(e + 6), 21u);
        EXPECT_EQ(read_u64_le(e + 12), 2000u);
        EXPECT_EQ(h[r.first_gop], 5);
        EXPECT_EQ(read_u64_le(h + second_gop + 9), 2000u);
        EXPECT_EQ(read_u64_le(h + second_gop + r.head), 2000u);  // frame pts
        EXPECT_EQ(f.size(), second_gop + r.head + 21);
    }
}

TEST(RecordWriter, NoIndexUnfinishedAndOverrides) {
    rec_file_spec spec;
    spec.index = rec_index::none;
    spec.finished = false;
    rec_gop g = gop_at(1000, {1, 2, 3});
    g.frame_len = 30;  // padded after the 23 frame bytes
    g.local_no = 9;
    spec.gops = {g};
    spec.trailing = {0xEE};
    // Overrides the count in the header, although the file holds one GOP.
    spec.gop_num = 3;
    std::vector<uint8_t> f = build_record_file(spec);
    ASSERT_EQ(f.size(), 512u + 26 + 30 + 1);
    // An unfinished file has 0 here and a fixed 67108864 in the next field, where a finished one
    // has its size in both.
    EXPECT_EQ(read_u32_le(f.data() + 8), 0u);
    EXPECT_EQ(read_u32_le(f.data() + 12), 67108864u);
    EXPECT_EQ(read_u32_le(f.data() + 17), 0u);
    EXPECT_EQ(read_u16_le(f.data() + 21), 3);
    EXPECT_EQ(f[512], 9);
    EXPECT_EQ(read_u32_le(f.data() + 512 + 3), 30u);
    EXPECT_EQ(read_u32_le(f.data() + 512 + 22), 23u);
    EXPECT_EQ(f.back(), 0xEE);

    rec_file_spec cut;
    cut.index = rec_index::empty_area;
    rec_gop big = gop_at(1000, {1, 2, 3});
    big.frame_len = 10;  // data_len stays 23, only 10 bytes on disk
    cut.gops = {big};
    f = build_record_file(cut);
    // An empty index area still takes its full room and has its offset in the header, but the GOP
    // count is 0.
    EXPECT_EQ(read_u16_le(f.data() + 21), 0);
    EXPECT_EQ(read_u32_le(f.data() + 17), 512u);
    EXPECT_EQ(f.size(), 580512u + 26 + 10);
    EXPECT_EQ(read_u32_le(f.data() + 580512 + 22), 23u);
}
