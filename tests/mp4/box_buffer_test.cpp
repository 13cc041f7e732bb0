// The box buffer's three ways over the same boxes: kept whole, measured,
// and streamed in pieces from the measured sizes, which must give the same
// bytes; a streamed box that does not match its measure, and a sink that
// fails.
#include "mp4/box_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// Nested boxes, one of them a table of n entries, the last declared with
// its size.
void some_boxes(mp4::box_buffer& b, uint32_t n) {
    auto outer = b.open("moov");
    auto head = b.open_full("mvhd", 0, 0, 12 + 8);
    b.u64(0x0102030405060708);
    b.close(head);
    auto inner = b.open("trak");
    auto table = b.open_full("stsz", 0, 0);
    b.u32(n);
    for (uint32_t i = 0; i < n; ++i)
        b.u32(i * 7);
    b.close(table);
    b.zeros(300'000);
    b.close(inner);
    auto text = b.open("name", 8 + 3);
    b.u16(0x4142);
    b.u8(0x43);
    b.close(text);
    b.close(outer);
}

TEST(BoxBuffer, StreamedFromItsMeasureAsKept) {
    for (const uint32_t n : {0u, 1u, 70'000u, 200'000u}) {
        SCOPED_TRACE(n);
        mp4::box_buffer kept;
        some_boxes(kept, n);
        ASSERT_TRUE(kept.ok);

        mp4::box_buffer measure = mp4::box_buffer::measuring();
        some_boxes(measure, n);
        ASSERT_TRUE(measure.ok);
        EXPECT_EQ(measure.size(), kept.bytes.size());
        EXPECT_LT(measure.bytes.size(), 1u << 20) << "a measure keeps few bytes";

        std::vector<uint8_t> out;
        int pieces = 0;
        mp4::box_buffer stream(measure.box_sizes, [&](const uint8_t* p, size_t len) {
            out.insert(out.end(), p, p + len);
            ++pieces;
            return 0;
        });
        some_boxes(stream, n);
        EXPECT_EQ(stream.flush(), 0);
        EXPECT_TRUE(stream.ok);
        EXPECT_EQ(out, kept.bytes);
        if (kept.bytes.size() > (1u << 20)) {
            EXPECT_GT(pieces, 2);
        }
    }
}

TEST(BoxBuffer, StreamThatDiffersFromItsMeasureOrCannotWrite) {
    mp4::box_buffer measure = mp4::box_buffer::measuring();
    some_boxes(measure, 10);
    {
        SCOPED_TRACE("a table longer than measured");
        mp4::box_buffer stream(measure.box_sizes, [](const uint8_t*, size_t) { return 0; });
        some_boxes(stream, 11);
        stream.flush();
        EXPECT_FALSE(stream.ok);
    }
    {
        SCOPED_TRACE("the sink fails");
        int calls = 0;
        mp4::box_buffer stream(measure.box_sizes, [&](const uint8_t*, size_t) {
            ++calls;
            return ENOSPC;
        });
        some_boxes(stream, 10);
        EXPECT_EQ(stream.flush(), ENOSPC);
        EXPECT_EQ(calls, 1) << "nothing more is handed on after a failure";
    }
}

}  // namespace
