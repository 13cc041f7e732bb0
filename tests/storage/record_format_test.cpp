// Decoding the packed on-disk structures of both format versions.
#include <gtest/gtest.h>

#include <vector>

#include "common/bytes.h"
#include "storage/record_format.h"

// Pins the byte layout of index entries, GOP headers and frame headers by writing fields at fixed
// offsets and decoding them again. Version 1 lacks the flags and data_len that version 2 appends,
// so the decoders fill in 0 and frame_len. The first GOP lies behind an index area of 20000
// entries when the index position is 512 (512 + 20000 * 24 = 480512), and at 512 for the other
// positions tried.
TEST(RecordFormat, SizesAndFirstGopPosition) {
    EXPECT_EQ(index_entry_size(1), 24u);
    EXPECT_EQ(index_entry_size(2), 29u);
    EXPECT_EQ(gop_header_size(1), 21u);
    EXPECT_EQ(gop_header_size(2), 26u);
    EXPECT_EQ(first_gop_pos(1, 512), 480512u);
    EXPECT_EQ(first_gop_pos(2, 512), 580512u);
    EXPECT_EQ(first_gop_pos(2, 0), 512u);
    EXPECT_EQ(first_gop_pos(1, 1024), 512u);
}

// Three version-1 entries back to back (72 bytes): each is decoded from its
// own bytes, with flags 0 and data_len equal to frame_len.
TEST(RecordFormat, VersionOneIndexEntries) {
    std::vector<uint8_t> raw(72, 0);
    for (int i = 0; i < 3; ++i) {
        uint8_t* p = raw.data() + 24 * i;
        put_u16_le(p, static_cast<uint16_t>(257 + i));
        put_u32_le(p + 2, 0x01020304u + static_cast<uint32_t>(i));
        put_u32_le(p + 6, 1000u * static_cast<uint32_t>(i + 1));
        put_u16_le(p + 10, 40);
        // The value needs more than 32 bits, so a decoder that cut pts short would fail.
        put_u64_le(p + 12, 0x0000018000000000ULL + static_cast<uint64_t>(i));
        put_u32_le(p + 20, 0xAABBCCDDu);
    }
    // Decoding starts after all three entries are written, so reading beyond the 24 bytes of one
    // entry would pick up its neighbour's values.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        gop_index_entry e = decode_index_entry(raw.data() + 24 * i, 1);
        EXPECT_EQ(e.stream_id, 257 + i);
        EXPECT_EQ(e.offset, 0x01020304u + static_cast<uint32_t>(i));
        EXPECT_EQ(e.frame_len, 1000u * static_cast<uint32_t>(i + 1));
        EXPECT_EQ(e.duration, 40);
        EXPECT_EQ(e.pts, 0x0000018000000000ULL + static_cast<uint64_t>(i));
        EXPECT_EQ(e.tag, 0xAABBCCDDu);
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(e.data_len, e.frame_len);
    }
}

TEST(RecordFormat, VersionTwoEntryAndHeaders) {
    uint8_t entry[29] = {};
    put_u32_le(entry + 6, 500);
    entry[24] = 0x16;
    // 480 differs from the frame_len of 500, which shows that data_len is read from its own field.
    put_u32_le(entry + 25, 480);
    gop_index_entry e = decode_index_entry(entry, 2);
    EXPECT_EQ(e.flags, 0x16);
    EXPECT_EQ(e.data_len, 480u);

    uint8_t head[26] = {};
    head[0] = 3;
    put_u16_le(head + 1, 258);
    put_u32_le(head + 3, 77);
    put_u16_le(head + 7, 900);
    put_u64_le(head + 9, 123456789012ULL);
    put_u32_le(head + 17, 5);
    head[21] = 0x04;
    put_u32_le(head + 22, 70);
    gop_header v2 = decode_gop_header(head, 2);
    EXPECT_EQ(v2.local_no, 3);
    EXPECT_EQ(v2.stream_id, 258);
    EXPECT_EQ(v2.frame_len, 77u);
    EXPECT_EQ(v2.duration, 900);
    EXPECT_EQ(v2.pts, 123456789012ULL);
    EXPECT_EQ(v2.tag, 5u);
    EXPECT_EQ(v2.flags, 0x04);
    EXPECT_EQ(v2.data_len, 70u);
    // The same bytes read as version 1 must ignore what follows byte 20: the flags 0x04 and
    // data_len 70 are there, yet the result is 0 and the frame_len of 77.
    gop_header v1 = decode_gop_header(head, 1);
    EXPECT_EQ(v1.flags, 0);
    EXPECT_EQ(v1.data_len, 77u);

    uint8_t frame[20];
    for (int i = 0; i < 20; ++i)
        frame[i] = 0xFF;
    put_u64_le(frame, 42);
    frame[10] = 4;
    put_u32_le(frame + 12, 9);
    frame_header f = decode_frame_header(frame);
    EXPECT_EQ(f.pts, 42u);
    EXPECT_EQ(f.type, 4);
    EXPECT_EQ(f.payload_len, 9u);
}
