// recover_gop_index: rebuilding the index of a file without a stored one.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "common/bytes.h"
#include "storage_fixture.h"

using IndexRecovery = storage_test;

namespace {

// Rebuilds GOP indexes by scanning record files that were written unfinished and without a stored
// index. load_for_init reads the header and starts the scan, which walks from GOP header to GOP
// header, adds each GOP to the index and widens the file's total time range. Data that does not
// fit ends the scan but keeps the GOPs found so far, and loading still succeeds; a read error
// instead fails and drops the index. The tests compare offsets, counts, totals and log text, in
// which several messages follow each other without a line break.
rec_file_spec unindexed(std::vector<rec_gop> gops, uint32_t ver = 2) {
    rec_file_spec spec;
    spec.ver = ver;
    spec.index = rec_index::none;
    spec.finished = false;
    spec.gops = std::move(gops);
    return spec;
}

}  // namespace

// The whole log of a scan that ends exactly at the end of the file.
TEST_F(IndexRecovery, ScanToEndOfFileLogsEveryStep) {
    std::filesystem::path path = write(unindexed({make_gop(1000), make_gop(3000)}));
    const std::string p = path.string();
    log_capture log(discard_log);
    file_storage fs("a.bin", path);
    ASSERT_EQ(fs.load_for_init(), 0);
    EXPECT_EQ(fs.gop_count, 2);
    EXPECT_EQ(fs.total_start_pts, 1000u);
    EXPECT_EQ(fs.total_end_pts, 3900u);
    // Each GOP takes a 26-byte header and 36 bytes of frames, so two of them end at 512 + 2 * 62 =
    // 636. A read of 0 bytes there is the normal end of the scan, although the log says failed.
    // add_time_element logs the first GOP and stays silent about the second.
    EXPECT_EQ(log.text,
              "header ver[2] local_no[1] gop_num[0]\n"
              "file_storage add_time_element, first [1000, 1900]"
              "file_storage recover_gop_index, read pos[636] failed 0 rlen[0], file_path[" +
                  p +
                  "]"
                  "file_storage recover_gop_index, success, file_path[" +
                  p + "] pts_range[1000, 3900] gop_num[2] ver[2] valid[1, 1]");
}

TEST_F(IndexRecovery, StartsAfterIndexAreaOnlyAtPosition512) {
    struct row {
        uint32_t ver;
        rec_index index;
        uint32_t first_offset;
    };
    for (row r :
         {row{1, rec_index::empty_area, 480512 + 21}, row{2, rec_index::empty_area, 580512 + 26},
          row{1, rec_index::none, 512 + 21}, row{2, rec_index::none, 512 + 26}}) {
        SCOPED_TRACE(r.first_offset);
        rec_file_spec spec = unindexed({make_gop(1000, 900, 0x16), make_gop(2000)}, r.ver);
        spec.index = r.index;
        file_storage fs("a.bin", write(spec));
        ASSERT_EQ(fs.load_for_init(), 0);
        ASSERT_EQ(fs.gop_count, 2);
        EXPECT_EQ(fs.gop_index[0].offset, r.first_offset);
        EXPECT_EQ(fs.gop_index[1].offset, r.first_offset + 36 + gop_header_size(r.ver));
        // Version 1 has no flags in its GOP headers, so the 0x16 given to the writer comes back as
        // 0.
        EXPECT_EQ(fs.gop_index[0].flags, r.ver == 1 ? 0 : 0x16);
        EXPECT_EQ(fs.gop_index[0].data_len, 36u);
    }
}

TEST_F(IndexRecovery, LocalNoZeroIsNeverScanned) {
    rec_file_spec spec = unindexed({make_gop(1000)});
    spec.local_no = 0;
    // The GOP carries the same number as the file, so a scan would not stop for a mismatch; the 0
    // in the file header alone prevents it.
    spec.gops[0].local_no = 0;
    log_capture log(discard_log);
    file_storage fs("a.bin", write(spec));
    ASSERT_EQ(fs.load_for_init(), 0);
    EXPECT_EQ(fs.gop_count, 0);
    // Null shows that no scan began. A scan that finds nothing leaves an allocated, empty index
    // instead.
    EXPECT_EQ(fs.gop_index, nullptr);
    EXPECT_EQ(log.text, "header ver[2] local_no[0] gop_num[0]\n");
}

// Each way a scan stops early: the GOPs before the stop stay, the call succeeds.
TEST_F(IndexRecovery, StopsAtDataThatIsNotAGopOfTheFile) {
    rec_gop foreign = make_gop(9000);
    foreign.local_no = 7;
    // The limit itself is already refused, although the log message says "more than".
    const std::vector<uint8_t> past_limit = encode_gop(make_gop(pts_limit), 2, 1);
    std::vector<uint8_t> one_short = encode_gop(make_gop(9000), 2, 1);
    // With its last byte gone the GOP has 61 of its 62 bytes, so the file ends at 698 + 61 = 759
    // while the header still promises 36 frame bytes.
    one_short.pop_back();
    // pos + header + frame_len wraps to 708 in 32 bits, inside the file.
    std::vector<uint8_t> wrapping = encode_gop(make_gop(9000), 2, 1);
    // frame_len lies 3 bytes into the GOP header. 698 + 26 + 4294967280 is 708 above a multiple of
    // 2^32, so the end must be worked out in more than 32 bits or the GOP would seem to fit.
    put_u32_le(wrapping.data() + 3, 0xFFFFFFF0u);
    const uint32_t after3 = 512 + 3 * 62;  // three GOPs of 26 + 36 bytes

    struct row {
        const char* name;
        std::vector<uint8_t> trailing;
        std::string log;
    };
    const row rows[] = {
        {"another local_no", encode_gop(foreign, 2, 1),
         "file_storage recover_gop_index, local_no[7 != 1] pos[698] failed, file_path[{path}]"},
        {"timestamp limit", past_limit,
         "file_storage recover_gop_index, stream_id[257] pts[4102419600000] more than "
         "4102419600000 pos[698], file_path[{path}]"},
        {"one byte past the end", one_short,
         "file_storage recover_gop_index, stream_id[257] reach end gop read_pos[698] "
         "frame_len[36] real_file_len[759], file_path[{path}]"},
        {"a frame_len that wraps around", wrapping,
         "file_storage recover_gop_index, stream_id[257] reach end gop read_pos[698] "
         "frame_len[4294967280] real_file_len[760], file_path[{path}]"},
        {"a partial header", std::vector<uint8_t>(25, 1),
         "file_storage recover_gop_index, read pos[698] failed 0 rlen[25], file_path[{path}]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        rec_file_spec spec = unindexed({make_gop(1000), make_gop(2000), make_gop(3000)});
        spec.trailing = r.trailing;
        std::filesystem::path path = write(spec);
        std::string expected = r.log;
        // The path is known only once the file is written, so each row carries a placeholder of
        // six characters.
        expected.replace(expected.find("{path}"), 6, path.string());
        // The log texts above have position 698 written out; this ties them to the layout they
        // assume.
        ASSERT_EQ(after3, 698u);

        log_capture log(discard_log);
        file_storage fs("a.bin", path);
        ASSERT_EQ(fs.load_for_init(), 0);
        EXPECT_EQ(fs.gop_count, 3);
        EXPECT_EQ(fs.total_end_pts, 3900u);
        // The success message has to follow the reason for stopping directly, with nothing in
        // between.
        EXPECT_TRUE(log.has(expected + "file_storage recover_gop_index, success, file_path[" +
                            path.string() +
                            "] pts_range[1000, 3900] gop_num[3] ver[2] valid[1, 1]"))
            << log.text;
    }
}

TEST_F(IndexRecovery, FileShorterThanStartHasNoGops) {
    rec_file_spec spec = unindexed({make_gop(1000)});
    // The position in the header alone decides where the scan starts, even though no index area
    // was written.
    spec.index_pos = 512;  // the scan starts at 580512, past the end
    std::filesystem::path path = write(spec);
    log_capture log(discard_log);
    file_storage fs("a.bin", path);
    ASSERT_EQ(fs.load_for_init(), 0);
    EXPECT_EQ(fs.gop_count, 0);
    // The index was allocated before the first read and stays, with no entries and both totals at
    // 0.
    EXPECT_NE(fs.gop_index, nullptr);
    EXPECT_EQ(fs.total_start_pts, 0u);
    EXPECT_EQ(fs.total_end_pts, 0u);
    EXPECT_TRUE(log.has("read pos[580512] failed 0 rlen[0]"));
    EXPECT_TRUE(log.has("pts_range[0, 0] gop_num[0] ver[2] valid[1, 1]"));
}

TEST_F(IndexRecovery, ValidityOfFirstAndLastGop) {
    struct row {
        uint8_t first_flags, last_flags;
        const char* valid;
    };
    // The two numbers in valid[] stand for the first and the last GOP. An invalid GOP still goes
    // into the index, so the count remains 3.
    for (row r :
         {row{0, gop_flag_invalid, "valid[1, 0]"}, row{gop_flag_invalid, 0, "valid[0, 1]"}}) {
        SCOPED_TRACE(r.valid);
        log_capture log(discard_log);
        file_storage fs("a.bin",
                        write(unindexed({make_gop(1000, 900, r.first_flags), make_gop(2000),
                                         make_gop(3000, 900, r.last_flags)})));
        ASSERT_EQ(fs.load_for_init(), 0);
        EXPECT_EQ(fs.gop_count, 3);
        EXPECT_TRUE(log.has(r.valid)) << log.text;
    }
}

// The refused GOP is not counted, but it has already widened the totals.
TEST_F(IndexRecovery, RefusedGopEndsScanAfterMovingTotals) {
    // The second GOP starts at 1500, before the first one ends at 1900, and is refused. Its end,
    // 1500 + 900 = 2400, is already in the total by then. The GOP at 5000 is not reached, because
    // a refusal ends the scan.
    std::filesystem::path path = write(unindexed({make_gop(1000), make_gop(1500), make_gop(5000)}));
    const std::string p = path.string();
    log_capture log(discard_log);
    file_storage fs("a.bin", path);
    ASSERT_EQ(fs.load_for_init(), 0);
    EXPECT_EQ(fs.gop_count, 1);
    EXPECT_EQ(fs.total_start_pts, 1000u);
    EXPECT_EQ(fs.total_end_pts, 2400u);
    EXPECT_TRUE(
        log.has("file_storage add_time_element, file_path[" + p +
                "] pts[1500] <= last_end[1900] range[1000, 2400] is_recover[1]"
                "file_storage recover_gop_index, pts[1500] no-legal, gop_num[1] file_path[" +
                p + "]file_storage recover_gop_index, success"))
        << log.text;
}

TEST_F(IndexRecovery, ReadErrorReleasesIndex) {
#ifdef _WIN32
    GTEST_SKIP() << "a directory opened for reading is POSIX only";
#else
    std::vector<uint8_t> bytes = build_record_file(unindexed({make_gop(1000)}));
    // load_for_init is bypassed here: the path is a directory, so the test supplies the header
    // bytes and the descriptor that recover_gop_index works from.
    file_storage fs("a.bin", dir);
    std::memcpy(fs.header, bytes.data(), file_header_size);
    fs.fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);  // reads fail with EISDIR
    ASSERT_GE(fs.fd, 0);
    log_capture log(discard_log);
    int err = 0;
    EXPECT_EQ(fs.recover_gop_index(err, 100000), -1);
    // The error number comes back through the reference argument, and the index allocated for the
    // scan is gone, unlike after an early stop.
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(fs.gop_index, nullptr);
    EXPECT_EQ(log.text,
              "file_storage recover_gop_index, read pos[512] failed 21 rlen[-1], file_path[" +
                  dir.string() + "]");
    EXPECT_EQ(fs.load_failure, "GOP scan failed (Is a directory)");
#endif
}

// The index has room for 20000 GOPs: a 20001st ends the scan with success,
// and the file says that its scan stopped there.
TEST_F(IndexRecovery, TakesAtMost20000Gops) {
    for (size_t n : {size_t{20000}, size_t{20001}}) {
        SCOPED_TRACE(n);
        // The GOPs have no frames, so each takes just its 26-byte header and the file stays small.
        rec_file_spec spec = unindexed({});
        spec.gops.resize(n);
        for (size_t i = 0; i < n; ++i)
            spec.gops[i].pts = 1000 + 10 * i;
        std::filesystem::path path = write(spec);
        log_capture log(discard_log);
        file_storage fs("a.bin", path);
        ASSERT_EQ(fs.load_for_init(), 0);
        EXPECT_EQ(fs.gop_count, 20000);
        // The 20001st GOP must not widen the totals: the end stays at 1000 + 10 * 19999 = 200990.
        EXPECT_EQ(fs.total_end_pts, 1000 + 10 * 19999u);
        const std::string full = "file_storage recover_gop_index, gop_num[20000] full pos[" +
                                 std::to_string(512 + 26 * 20000) + "], file_path[" +
                                 path.string() + "]\n";
        // With exactly 20000 GOPs the scan meets the end of the file, so the message about a full
        // index must be absent and scan_stopped false.
        EXPECT_EQ(log.has(full), n == 20001) << log.text.substr(log.text.size() - 400);
        EXPECT_TRUE(log.has("gop_num[20000] ver[2] valid[1, 1]"));
        EXPECT_EQ(fs.scan_stopped, n == 20001);
    }
}
