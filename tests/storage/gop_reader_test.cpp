// read_frame: finding the next GOP of a window and reading it into gop_buffer.
#include <cstring>

#include "common/bytes.h"
#include "storage_fixture.h"

using GopReader = storage_test;

namespace {

// Checks how read_frame walks a loaded index and which bytes reach the shared GOP buffer. The read
// tests write a record file, load its index with load_for_init and then call read_frame with a
// read_context, whose cur_pts and gop_cursor carry the position from call to call. A positive
// result is the number of bytes read, 0 means nothing was read and -1 means a GOP failed; exact
// log text tells apart the ways a search can end. The buffer lives outside file_storage, so the
// fixture releases it after each test. The last test asks gop_holding instead, which needs no
// context.
read_context window(uint64_t cur, uint64_t end, uint16_t cursor = 0) {
    read_context ctx;
    ctx.cur_pts = cur;
    ctx.end_pts = end;
    ctx.gop_cursor = cursor;
    return ctx;
}

// Patches entry i of a version-2 stored index: frame_len and data_len.
void patch_entry_lengths(std::vector<uint8_t>& file, int i, uint32_t frame_len, uint32_t data_len) {
    // Entries follow the 512-byte file header, 29 bytes each, so entry 1 starts at 541. The GOP
    // header in the data area keeps its old lengths, which makes the index disagree with the data
    // on purpose. The caller must pass a file that really holds entry i.
    uint8_t* e = file.data() + 512 + 29 * i;
    put_u32_le(e + 6, frame_len);
    put_u32_le(e + 25, data_len);
}

}  // namespace

// Three GOPs of stream 257 with one of stream 258 between them.
class GopReaderFile : public GopReader {
  protected:
    void SetUp() override {
        // The base class has to run first: it creates the directory that write() puts the file in.
        GopReader::SetUp();
        // The payload sizes differ so that the returned length identifies the GOP: 20 bytes of
        // frame header plus 40, 50 or 60 give 60, 70 or 80. The last GOP ends at 3000 + 900, so
        // the file covers 1000 to 3900.
        spec.gops = {make_gop(1000, 900, 0, 257, 40), make_gop(1500, 900, 0, 258),
                     make_gop(2000, 900, 0, 257, 50), make_gop(3000, 900, 0, 257, 60)};
        storage = std::make_unique<file_storage>("a.bin", write(spec));
        // A fatal failure here keeps the test body from running, so fs() is not used on a file
        // without an index.
        ASSERT_EQ(fs().load_for_init(), 0);
    }
    file_storage& fs() { return *storage; }
    rec_file_spec spec;
    std::unique_ptr<file_storage> storage;
};

TEST_F(GopReaderFile, WindowOutsideFileReadsNothing) {
    struct row {
        uint64_t cur, end;
    };
    // The first window ends one unit before the first GOP. The second starts exactly at the file's
    // last end, 3900, which already counts as past the file.
    for (row r : {row{0, 999}, row{3900, 9000}}) {
        SCOPED_TRACE(r.cur);
        log_capture log(discard_log);
        read_context ctx = window(r.cur, r.end);
        EXPECT_EQ(fs().read_frame(ctx), 0);
        EXPECT_EQ(log.text, "file_storage read_frame, read_context[" + std::to_string(r.cur) +
                                ", " + std::to_string(r.end) +
                                "] local[1000, 3900] local file read complete\n");
    }
}

// From before the file's start to the end: each GOP of the stream once, its
// frames exactly as written, then the end of the index.
TEST_F(GopReaderFile, ReadsEveryGopOfTheStreamInOrder) {
    read_context ctx = window(0, 100000);
    const size_t sizes[] = {40, 50, 60};
    const uint64_t pts[] = {1000, 2000, 3000};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int32_t n = fs().read_frame(ctx);
        // Index 1 is the GOP of stream 258, so reads 0, 1 and 2 must match entries 0, 2 and 3.
        const std::vector<uint8_t> frames = encode_frames(spec.gops[i == 0 ? 0 : i + 1].frames);
        ASSERT_EQ(n, static_cast<int32_t>(20 + sizes[i]));
        EXPECT_EQ(std::memcmp(gop_buffer_data(), frames.data(), frames.size()), 0);
        // The position moves just past the start of the returned GOP, not past its end: 1000
        // becomes 1001, and the next search takes a later GOP.
        EXPECT_EQ(ctx.cur_pts, pts[i] + 1);
        // The skipped GOP of stream 258 is not counted: after the GOP at index 3 the cursor is 3,
        // not 4.
        EXPECT_EQ(ctx.gop_cursor, i + 1);
    }
    log_capture log(discard_log);
    // cur_pts is now 3001, still inside the file's range, so the search runs through the index and
    // finds no later GOP.
    EXPECT_EQ(fs().read_frame(ctx), 0);
    EXPECT_EQ(log.text, "file_storage read_frame, no-found dest_ele\n");
    // A cursor equal to the GOP count, with the other stream's GOP included, ends the reading by
    // itself. cur_pts goes back to 1000, where GOPs would match again, so that the cursor is the
    // one reason to stop.
    ctx.gop_cursor = 4;
    ctx.cur_pts = 1000;
    log.clear();
    EXPECT_EQ(fs().read_frame(ctx), 0);
    EXPECT_EQ(log.text, "file_storage read_frame, gop_num[4 >= 4] local file read complete\n");
}

TEST_F(GopReaderFile, GopAtWindowEndIsReadTheNextEndsTheSearch) {
    // Selection goes by a GOP's start: the one at 1000 spans 1500 but starts before it, and the
    // one at 1500 is of another stream. The GOP at 2000 equals the window's end and is still
    // returned, 70 bytes. That moves cur_pts to 2001, past the end, and the next candidate at 3000
    // stops the search.
    read_context ctx = window(1500, 2000);
    EXPECT_EQ(fs().read_frame(ctx), 70);
    log_capture log(discard_log);
    EXPECT_EQ(fs().read_frame(ctx), 0);
    EXPECT_EQ(log.text, "file_storage read_frame, pts[3000 >= 2000] local file read complete\n");
}

TEST_F(GopReaderFile, CursorCountsReturnedGops) {
    // As a plain count 0xFFFF would be beyond the four entries, yet the read goes ahead and leaves
    // the cursor at 0. Counting therefore starts one lower here than with a cursor of 0: two reads
    // end at 1.
    read_context from_any = window(2000, 100000, 0xFFFF);
    EXPECT_EQ(fs().read_frame(from_any), 70);
    EXPECT_EQ(from_any.gop_cursor, 0);
    EXPECT_EQ(fs().read_frame(from_any), 80);
    EXPECT_EQ(from_any.gop_cursor, 1);
}

TEST_F(GopReader, InvalidGopIsPassedOverAndMovesCurPts) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000), make_gop(2000, 900, gop_flag_invalid)};
    file_storage fs("a.bin", write(spec));
    ASSERT_EQ(fs.load_for_init(), 0);
    read_context ctx = window(1500, 100000);
    EXPECT_EQ(fs.read_frame(ctx), 0);
    // An invalid GOP is skipped by its whole span, 2000 + 900 + 1, whereas a returned GOP moves
    // cur_pts to its start plus 1. The cursor stays at 0 because nothing was returned.
    EXPECT_EQ(ctx.cur_pts, 2901u);
    EXPECT_EQ(ctx.gop_cursor, 0);
}

TEST_F(GopReader, BufferGrowsWithHeadroomAndIsReused) {
    rec_file_spec spec;
    // Subtracting the 20-byte frame header makes the stored GOPs exactly 100000, 120000 and 140000
    // bytes.
    spec.gops = {make_gop(1000, 900, 0, 257, 100000 - 20), make_gop(2000, 900, 0, 257, 120000 - 20),
                 make_gop(3000, 900, 0, 257, 140000 - 20)};
    file_storage fs("a.bin", write(spec));
    ASSERT_EQ(fs.load_for_init(), 0);
    read_context ctx = window(0, 100000);
    EXPECT_EQ(fs.read_frame(ctx), 100000);
    // A new buffer gets 30720 bytes more than the GOP needs: 100000 + 30720.
    EXPECT_EQ(gop_buffer_capacity(), 130720u);
    const uint8_t* first = gop_buffer_data();
    EXPECT_EQ(fs.read_frame(ctx), 120000);
    EXPECT_EQ(gop_buffer_capacity(), 130720u);
    // 120000 bytes fit into the 130720 already held, so the same memory is used again. The next
    // GOP of 140000 does not fit and brings 140000 + 30720 = 170720.
    EXPECT_EQ(gop_buffer_data(), first);
    EXPECT_EQ(fs.read_frame(ctx), 140000);
    EXPECT_EQ(gop_buffer_capacity(), 170720u);
}

// A GOP with no frame bytes has nothing to read, wherever its offset points.
TEST_F(GopReader, EmptyGopReadsZero) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000)};
    spec.gops[0].frames.clear();
    std::vector<uint8_t> bytes = build_record_file(spec);
    for (uint32_t offset : {0u, 0xFFFFFF00u}) {  // 0 keeps the written offset
        SCOPED_TRACE(offset);
        if (offset)
            put_u32_le(bytes.data() + 512 + 2, offset);
        file_storage fs("a.bin", write_bytes(bytes));
        ASSERT_EQ(fs.load_for_init(), 0);
        read_context ctx = window(0, 100000);
        EXPECT_EQ(fs.read_frame(ctx), 0);
        // A finished window also returns 0; the cursor at 1 shows that the empty GOP was taken and
        // counted.
        EXPECT_EQ(ctx.gop_cursor, 1);
    }
}

// Index entries that claim more bytes than the file holds: the read fails
// before anything is allocated, and the next call reads the GOP after it.
TEST_F(GopReader, GopPastEndOfFileFailsWithoutAllocating) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000), make_gop(2000), make_gop(3000)};
    std::vector<uint8_t> bytes = build_record_file(spec);
    // Start of the second GOP's frame bytes: the data area at 580512, then the first GOP's header
    // (26) and frames (36), then the second header (26), which gives 580600.
    const uint32_t offset = 580512 + 26 + 36 + 26;
    const uint32_t left = static_cast<uint32_t>(bytes.size()) - offset;
    struct row {
        uint32_t len;
        std::string log;
    };
    // The first length is one byte more than the file has left. The second would wrap if added to
    // the offset in 32 bits: 580600 + 4294967280 becomes 580584, which lies inside the file, so
    // the check has to hold without that wrap.
    const row rows[] = {
        {left + 1, "file_storage read_frame, read offset[" + std::to_string(offset) +
                       "] failed 0 rlen[" + std::to_string(left) + "], len[" +
                       std::to_string(left + 1) + ", " + std::to_string(left + 1) + "]\n"},
        {0xFFFFFFF0u, "file_storage read_frame, read offset[" + std::to_string(offset) +
                          "] failed 0 rlen[" + std::to_string(left) +
                          "], len[4294967280, 4294967280]\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.len);
        // Both lengths get the same value, so the case where data_len exceeds frame_len does not
        // interfere. Each row overwrites the previous patch, so bytes can be reused.
        patch_entry_lengths(bytes, 1, r.len, r.len);
        file_storage fs("a.bin", write_bytes(bytes));
        ASSERT_EQ(fs.load_for_init(), 0);
        read_context ctx = window(0, 100000);
        ASSERT_EQ(fs.read_frame(ctx), 36);
        // The first read must leave a buffer behind, otherwise the null check after the failure
        // would prove nothing.
        ASSERT_NE(gop_buffer_data(), nullptr);
        log_capture log(discard_log);
        EXPECT_EQ(fs.read_frame(ctx), -1);
        EXPECT_EQ(log.text, r.log);
        EXPECT_EQ(ctx.gop_offset, offset);
        EXPECT_EQ(ctx.failure, "GOP runs past the end of the file");
        // The failed read also gives up the buffer of the read before it, so a pointer kept from
        // gop_buffer_data must not be used after a failure.
        EXPECT_EQ(gop_buffer_data(), nullptr);
        EXPECT_EQ(gop_buffer_capacity(), 0u);
        EXPECT_EQ(fs.read_frame(ctx), 36);
        EXPECT_EQ(ctx.cur_pts, 3001u);
    }
}

TEST_F(GopReader, FileCutAfterLoadingFailsOnShortRead) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000), make_gop(2000)};
    std::filesystem::path path = write(spec);
    file_storage fs("a.bin", path);
    ASSERT_EQ(fs.load_for_init(), 0);
    const uintmax_t size = std::filesystem::file_size(path);
    // The cut comes after loading, so the index still promises 36 bytes for the last GOP while 30
    // remain. This reaches the short read itself, with a failure text of its own, instead of the
    // check for a GOP past the end.
    std::filesystem::resize_file(path, size - 6);
    read_context ctx = window(2000, 100000);
    log_capture log(discard_log);
    EXPECT_EQ(fs.read_frame(ctx), -1);
    EXPECT_EQ(log.text, "file_storage read_frame, read offset[" + std::to_string(size - 36) +
                            "] failed 0 rlen[30], len[36, 36]\n");
    EXPECT_EQ(ctx.failure, "record file shrank");
    EXPECT_EQ(gop_buffer_capacity(), 0u);
}

// A data_len beyond frame_len would run into the next GOP: only frame_len
// bytes are read.
TEST_F(GopReader, DataLenBeyondFrameLenReadsFrameLen) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000), make_gop(2000)};
    // The lengths are set by hand: 56 would reach 20 bytes beyond the GOP's own 36. The log gives
    // offset 580538, which is 580512 plus the 26-byte header.
    spec.gops[0].data_len = 56;
    spec.gops[0].frame_len = 36;
    file_storage fs("a.bin", write(spec));
    ASSERT_EQ(fs.load_for_init(), 0);
    read_context ctx = window(0, 100000);
    log_capture log(discard_log);
    EXPECT_EQ(fs.read_frame(ctx), 36);
    EXPECT_EQ(log.text,
              "file_storage read_frame, data_len[56] > frame_len[36] offset[580538], "
              "read frame_len\n");
    // The second GOP still comes back whole, so the wrong length did not disturb the position.
    EXPECT_EQ(fs.read_frame(ctx), 36);
}

// A GOP that claims frames but owns no bytes fails on its own; the GOP after
// it is still read.
TEST_F(GopReader, DataWithoutFrameBytesFailsThatGopOnly) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000), make_gop(2000)};
    spec.gops[0].data_len = 36;
    spec.gops[0].frame_len = 0;
    file_storage fs("a.bin", write(spec));
    ASSERT_EQ(fs.load_for_init(), 0);
    read_context ctx = window(0, 100000);
    EXPECT_EQ(fs.read_frame(ctx), -1);
    // After a failure the context names the GOP concerned by offset and pts, with the reason in
    // failure. The next successful read empties failure again.
    EXPECT_EQ(ctx.gop_offset, 580538u);
    EXPECT_EQ(ctx.gop_pts, 1000u);
    EXPECT_EQ(ctx.failure, "GOP without frame bytes");
    EXPECT_EQ(fs.read_frame(ctx), 36);
    EXPECT_EQ(ctx.failure, "");
    EXPECT_EQ(ctx.cur_pts, 2001u);
}

// The GOP an export starts with: the one whose span reaches the instant,
// never an invalid one nor one of another stream; an instant before the
// data or between two GOPs has none.
TEST_F(GopReader, GopHoldingAnInstant) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000, 900), make_gop(1500, 2000, 0, 258), make_gop(2000, 900),
                 make_gop(3000, 900, gop_flag_invalid), make_gop(4000, 0)};
    file_storage fs("a.bin", write(spec));
    ASSERT_EQ(fs.load_for_init(), 0);
    struct row {
        uint64_t pts;
        uint16_t stream;
        int64_t holder;  // its pts, -1 none
    };
    // Both ends of a span count: 1900 belongs to the GOP at 1000 and 1901 to none. A duration of 0
    // leaves a single instant, so 4000 is held and 4001 is not. The GOP of stream 258 runs from
    // 1500 to 3500 across GOPs of stream 257, so 3400 finds it for its own stream.
    const row rows[] = {
        {999, 257, -1},   {1000, 257, 1000}, {1450, 257, 1000}, {1900, 257, 1000},
        {1901, 257, -1},  {2000, 257, 2000}, {2900, 257, 2000}, {3500, 257, -1},
        {4000, 257, 4000}, {4001, 257, -1},  {3400, 258, 1500}, {1000, 259, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pts) + " of stream " + std::to_string(r.stream));
        const gop_index_entry* g = fs.gop_holding(r.stream, r.pts);
        // The cast to a signed type keeps -1 comparable; mixed with the unsigned pts it would
        // become a huge number.
        EXPECT_EQ(g ? static_cast<int64_t>(g->pts) : -1, r.holder);
    }
    file_storage unloaded("b.bin", dir / "b.bin");
    // Without load_for_init there is no index, and the lookup answers null.
    EXPECT_EQ(unloaded.gop_holding(257, 1000), nullptr);
}
