// The shared bit reader and the NAL unit to RBSP conversion: Exp-Golomb
// codes, reads past the end, the overrun flag and emulation-prevention
// removal.
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include "tests/support/bitstream_builder.h"

namespace {

bit_reader reader(const bytes& b) {
    return make_bit_reader(b.data(), b.size());
}

TEST(BitReader, ReadUeOnShortCodes) {
    // 1, 010, 011, 00100
    bytes data = {0xA6, 0x40};
    bit_reader r = reader(data);
    EXPECT_EQ(read_ue(r), 0u);
    EXPECT_EQ(read_ue(r), 1u);
    EXPECT_EQ(read_ue(r), 2u);
    EXPECT_EQ(read_ue(r), 3u);
    EXPECT_FALSE(r.overrun);
}

TEST(BitReader, ReadSeMapsOddAndEven) {
    bit_builder b;
    for (uint32_t k : {0u, 1u, 2u, 3u, 4u})
        b.ue(k);
    bytes data = b.finish();
    bit_reader r = reader(data);
    for (int32_t expected : {0, 1, -1, 2, -2})
        EXPECT_EQ(read_se(r), expected);
}

TEST(BitReader, ZerosPastTheEnd) {
    bytes data = {0xFF};
    bit_reader r = reader(data);
    EXPECT_EQ(read_bits(r, 4), 0xFu);
    EXPECT_FALSE(r.overrun);
    EXPECT_EQ(read_bits(r, 8), 0xF0u);  // four real bits, four past the end
    EXPECT_TRUE(r.overrun);
    EXPECT_TRUE(bit_reader_exhausted(r));
    EXPECT_EQ(read_bits(r, 32), 0u);
    EXPECT_EQ(read_byte(r), 0u);
    EXPECT_EQ(read_ue(r), 0u);
    EXPECT_EQ(r.cursor, r.end);  // never walks past the data
    EXPECT_EQ(bit_position(r), 8u);

    bit_reader empty = make_bit_reader(nullptr, 0);
    EXPECT_EQ(read_ue(empty), 0u);
    EXPECT_EQ(read_bits(empty, 32), 0u);
    EXPECT_TRUE(empty.overrun);
}

// Reading up to the last bit is not an overrun; one bit more is.
TEST(BitReader, OverrunOnlyPastTheLastBit) {
    bytes data = {0xAB, 0xCD};
    bit_reader r = reader(data);
    skip_bits(r, 3);
    EXPECT_EQ(bit_position(r), 3u);
    EXPECT_EQ(read_bits(r, 13), 0x0BCDu);
    EXPECT_EQ(bit_position(r), 16u);
    EXPECT_TRUE(bit_reader_exhausted(r));
    EXPECT_FALSE(r.overrun);
    read_bits(r, 1);
    EXPECT_TRUE(r.overrun);
}

TEST(BitReader, ReadByteWholeAndUnaligned) {
    bytes data = {0xAB, 0xCD, 0xEF};
    bit_reader r = reader(data);
    EXPECT_EQ(read_byte(r), 0xABu);
    EXPECT_EQ(read_bits(r, 4), 0xCu);
    EXPECT_EQ(read_byte(r), 0xDEu);
    EXPECT_EQ(read_bits(r, 32), 0xF0000000u);
}

TEST(BitReader, ReadUeCountStopsAtEndAndAt32) {
    // The count stops when the cursor reaches the end: eight zeros of one
    // byte count seven.
    bytes one_zero_byte = {0x00};
    bit_reader r = reader(one_zero_byte);
    EXPECT_EQ(read_ue(r), 127u);
    // 48 zero bits: the count stops at 32 and the 33rd zero ends it.
    bytes long_zeros = {0, 0, 0, 0, 0, 0};
    r = reader(long_zeros);
    EXPECT_EQ(read_ue(r), 0xFFFFFFFFu);  // 2^32 - 1 + read_bits(32) of zeros
}

TEST(NalToRbsp, RemovesEmulationPreventionBytes) {
    struct row {
        const char* what;
        bytes in;
        bytes out;
    } rows[] = {
        {"one 03 dropped",
         {0x42, 0x01, 0x00, 0x00, 0x03, 0x01, 0x10},
         {0x42, 0x01, 0x00, 0x00, 0x01, 0x10}},
        {"two in a row", {0x42, 0x01, 0, 0, 3, 0, 0, 3, 0x80}, {0x42, 0x01, 0, 0, 0, 0, 0x80}},
        {"first two bytes kept", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x03, 0x01}},
        {"03 before the last byte",
         {0x42, 0x01, 0xAA, 0x00, 0x00, 0x03, 0x07},
         {0x42, 0x01, 0xAA, 0x00, 0x00, 0x07}},
        {"00 00 03 ending the unit",
         {0x42, 0x01, 0xAA, 0x00, 0x00, 0x03},
         {0x42, 0x01, 0xAA, 0x00, 0x00}},
        {"no 03", {0x42, 0x01, 0x00, 0x00, 0x04}, {0x42, 0x01, 0x00, 0x00, 0x04}},
        {"one byte", {0x42}, {0x42}},
    };
    for (const auto& r : rows) {
        uint8_t out[16] = {};
        size_t n = nal_to_rbsp(r.in.data(), r.in.size(), out, sizeof(out));
        EXPECT_EQ(bytes(out, out + n), r.out) << r.what;
    }
}

TEST(NalToRbsp, TakesWhatFits) {
    bytes in(3000, 0x55);
    in[1500] = 0;
    in[1501] = 0;
    in[1502] = 3;
    bytes out(1024, 0xEE);
    out.push_back(0x77);  // guard byte
    EXPECT_EQ(nal_to_rbsp(in.data(), in.size(), out.data(), 1024), 1024u);
    EXPECT_EQ(out[1024], 0x77);
    uint8_t small[3];
    bytes esc = {0x42, 0x01, 0x00, 0x00, 0x03, 0x01};
    EXPECT_EQ(nal_to_rbsp(esc.data(), esc.size(), small, sizeof(small)), 3u);
}

}  // namespace
