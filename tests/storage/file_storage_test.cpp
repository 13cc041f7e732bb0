// Opening a record file: header checks, positioned reads and loading the
// stored GOP index.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "common/bytes.h"
#include "storage_fixture.h"

namespace {

// Replaces {path} and {size} in an expected log text.
std::string expand(std::string s, const std::string& path, size_t size) {
    // The path goes in before the size, so a path that held the text {size} would have it replaced
    // too.
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{path}", path}, {"{size}", std::to_string(size)}}) {
        // Each search starts again at the front, so repeated placeholders are all filled in. The
        // loop ends only because the value does not contain its own key.
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, key.size(), value);
    }
    return s;
}

// The loader logs this after verify_file's own message. Neither ends in a newline, so the rows
// join the two strings directly and the pair is looked up as one text. The {path} in it stays
// literal until expand fills it in.
const std::string verify_failed =
    "file_storage load_for_init, verify_file failed 0, file_path[{path}]";

}  // namespace

using FileStorage = storage_test;

// One good finished file without an index, changed once per row.
TEST_F(FileStorage, HeaderVerification) {
    // Both texts are templates that go through expand once the file is built, because its path and
    // final size are not known when the table is written. An empty failure belongs to a row that
    // loads.
    struct row {
        const char* name;
        std::string failure;  // load_failure, {size} the file size
        std::function<void(rec_file_spec&)> change;
        size_t cut_to;  // file size after the change; 0 keeps it
        int result;
        std::string log;
    };
    // Limits are tested from both sides: 511 bytes fall one short of the header, versions 0 and 3
    // enclose the valid 1 and 2, and a GOP count of 20000 passes where 20001 fails. A finished
    // file needs len equal to the real size and max_len equal to len; an unfinished one is judged
    // by max_len alone.
    const row rows[] = {
        {"good", "", [](rec_file_spec&) {}, 0, 0, "header ver[2] local_no[1] gop_num[0]\n"},
        {"version 1", "", [](rec_file_spec& s) { s.ver = 1; }, 0, 0,
         "header ver[1] local_no[1] gop_num[0]\n"},
        {"511 bytes", "header cut short (511 of 512 bytes)", [](rec_file_spec&) {}, 511, -1,
         "file_storage load_for_init, read header failed 0 rlen[511], file_path[{path}]\n"},
        {"flag", "header invalid (flag 1)", [](rec_file_spec& s) { s.flag = 1; }, 0, -1,
         "file_storage verify_file, header flag[1] failed, file_path[{path}]" + verify_failed},
        {"ver 0", "header invalid (version 0)", [](rec_file_spec& s) { s.header_ver = 0; }, 0, -1,
         "file_storage verify_file, header ver[0] failed, file_path[{path}]" + verify_failed},
        {"ver 3", "header invalid (version 3)", [](rec_file_spec& s) { s.header_ver = 3; }, 0, -1,
         "file_storage verify_file, header ver[3] failed, file_path[{path}]" + verify_failed},
        {"len above real size", "header invalid (length 1000, file {size} bytes)",
         [](rec_file_spec& s) { s.len = 1000; }, 0, -1,
         "file_storage verify_file, header len[1000] != [{size}] failed, real len, "
         "file_path[{path}]" +
             verify_failed},
        {"max_len differs from len", "header invalid (length {size}, max length 67108864)",
         [](rec_file_spec& s) { s.max_len = 67108864; }, 0, -1,
         "file_storage verify_file, header len[{size}] != [67108864] failed, max len, "
         "file_path[{path}]" +
             verify_failed},
        {"unfinished, max_len 64 MiB", "", [](rec_file_spec& s) { s.finished = false; }, 0, 0,
         "header ver[2] local_no[1] gop_num[0]\n"},
        {"unfinished, max_len 64 MiB - 1", "header invalid (max length 67108863 under 64 MiB)",
         [](rec_file_spec& s) {
             s.finished = false;
             // One byte under 64 * 1024 * 1024 = 67108864, the value the row above loads with, so
             // the two rows pin the smallest max_len allowed.
             s.max_len = 67108863;
         },
         0, -1,
         "file_storage verify_file, max_len[67108863] < [67108864] failed, min len, "
         "file_path[{path}]" +
             verify_failed},
        {"unfinished, max_len below real size",
         "header invalid (max length 600, file {size} bytes)",
         [](rec_file_spec& s) {
             s.finished = false;
             // 600 is under 64 MiB as well as under the file size. The expected message names the
             // real length, so the comparison with the file size has to come before the one with
             // the minimum.
             s.max_len = 600;
         },
         0, -1,
         "file_storage verify_file, max_len[600] < [{size}] failed, real len, file_path[{path}]" +
             verify_failed},
        {"gop_num 20000", "", [](rec_file_spec& s) { s.gop_num = 20000; }, 0, 0,
         "header ver[2] local_no[1] gop_num[20000]\n"},
        {"gop_num 20001", "header invalid (GOP count 20001 over 20000)",
         [](rec_file_spec& s) { s.gop_num = 20001; }, 0, -1,
         "file_storage verify_file, header gop_num[20001] failed, file_path[{path}]" +
             verify_failed},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        rec_file_spec spec;
        // With no stored index the GOPs have to be found in the file itself, so these rows depend
        // on the header checks and not on index entries.
        spec.index = rec_index::none;
        spec.gops = {make_gop(1000), make_gop(2000)};
        // The change is made before the file is built so that it ends up in the header bytes. The
        // cut comes after the build, leaving a header that was written for the whole file.
        r.change(spec);
        std::vector<uint8_t> bytes = build_record_file(spec);
        if (r.cut_to)
            bytes.resize(r.cut_to);
        std::filesystem::path path = write_bytes(bytes);

        // The capture starts after the file is written and before the first look at it, so the
        // text holds only what the look and the load write.
        log_capture log(discard_log);
        // What a load accepts is a record file by its header alone, under any name.
        EXPECT_EQ(starts_with_record_header(path), r.result == 0);
        EXPECT_EQ(log.text, "") << "the look itself logs nothing";
        file_storage fs("a.bin", path);
        EXPECT_EQ(fs.load_for_init(), r.result);
        // The log is searched for the expected text, while load_failure below must match exactly.
        // The size filled in is the one after a cut.
        EXPECT_TRUE(log.has(expand(r.log, path.string(), bytes.size()))) << log.text;
        EXPECT_EQ(fs.load_failure, expand(r.failure, path.string(), bytes.size()));
        if (r.result == 0) {
            // This holds even for the row whose header claims 20000 GOPs: without an index the
            // count comes from the two GOPs in the file, not from the header field.
            EXPECT_EQ(fs.gop_count, 2);
        }
    }
}

// What an output name may lead to that is no record file: an MP4, nothing,
// a directory, a FIFO no writer opens (looked at without waiting).
TEST_F(FileStorage, OnlyRecordHeadersCountAsRecordFiles) {
    // The start of an MP4 file: a box length of 24 in big-endian order, the type ftyp and the
    // brand isom.
    const uint8_t ftyp[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    std::vector<uint8_t> mp4(ftyp, ftyp + sizeof ftyp);
    // Filled up well past the 512 bytes of a record header, so the refusal must come from the
    // content and not from a short read.
    mp4.resize(4096, 0);
    EXPECT_FALSE(starts_with_record_header(write_bytes(mp4)));
    // Zeros: flag 0 but version 0.
    EXPECT_FALSE(starts_with_record_header(write_bytes(std::vector<uint8_t>(4096, 0))));
    EXPECT_FALSE(starts_with_record_header(dir / "missing.bin"));
    std::filesystem::create_directories(dir / "folder.bin");
    EXPECT_FALSE(starts_with_record_header(dir / "folder.bin"));
#ifndef _WIN32
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain blocking open
    // would hang the test here rather than fail it.
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    EXPECT_FALSE(starts_with_record_header(dir / "fifo.bin"));
#endif
}

// A finished record file whose size no longer matches its header (a copy
// broken off, bytes appended) does not load, but it is footage still.
TEST_F(FileStorage, RecordFilesOfAnotherSizeStillCountAsRecordFiles) {
    rec_file_spec finished;
    finished.gops = {make_gop(1000), make_gop(2000)};
    const std::vector<uint8_t> whole = build_record_file(finished);
    // 512 is the smallest size that still holds a whole header; at 511 bytes the header test above
    // expects a refusal.
    struct row {
        const char* name;
        size_t size;
    };
    for (const row& r : {row{"header alone", 512}, row{"cut in its first GOP", 600},
                         row{"one byte grown", whole.size() + 1}}) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> bytes = whole;
        // One call serves both directions: it cuts the file for the first two rows and adds a zero
        // byte for the last. The header still states the length of the whole file, which is why
        // the load below fails.
        bytes.resize(r.size, 0);
        const std::filesystem::path path = write_bytes(bytes);
        EXPECT_TRUE(starts_with_record_header(path));
        file_storage fs("a.bin", path);
        EXPECT_EQ(fs.load_for_init(), -1);
    }
}

TEST_F(FileStorage, OpenFailuresWriteNoLog) {
    // One capture spans both objects, so the single check for an empty text covers the path that
    // does not exist and the empty path. The reason is kept in load_failure instead of the log.
    log_capture log(discard_log);
    file_storage missing("m.bin", dir / "m.bin");
    EXPECT_EQ(missing.load_for_init(), -1);
    file_storage unnamed("", "");
    EXPECT_EQ(unnamed.load_for_init(), -1);
    EXPECT_EQ(log.text, "");
    EXPECT_EQ(missing.load_failure, "cannot open (No such file or directory)");
}

TEST_F(FileStorage, VerifyReportsStatFailure) {
    log_capture log(discard_log);
    file_storage fs("m.bin", dir / "m.bin");
    int err = 0;
    uint32_t len = 7;
    // Called directly, with no load before it, so no descriptor has been opened. ENOENT, the 2 in
    // the log, is the error of looking up a path; a bad descriptor would give EBADF.
    EXPECT_EQ(fs.verify_file(err, len), -1);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(log.text, "file_storage verify_file, fstat failed 2, file_path[" +
                            (dir / "m.bin").string() + "]");
}

TEST_F(FileStorage, ReadDataTracksPositionAndErrors) {
    std::vector<uint8_t> bytes(600);
    // 7 is odd, so the values repeat only after 256 bytes and a read from a wrong nearby offset
    // shows. Byte 110 holds 770 mod 256 = 2.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    file_storage fs("a.bin", write_bytes(bytes));
    int err = -1;
    // The descriptor is set by hand because these 600 bytes are no record file and load_for_init
    // would refuse them.
    fs.fd = platform::open_read(fs.file_path, err);
    ASSERT_NE(fs.fd, platform::no_file);

    uint8_t buf[64];
    EXPECT_EQ(fs.read_data(100, buf, 10, err), 10);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(fs.rpos, 110u);
    EXPECT_EQ(fs.read_data(110, buf, 10, err), 10);  // continues without a seek
    EXPECT_EQ(buf[0], static_cast<uint8_t>(110 * 7));
    // 64 bytes are asked for at 590 and the file ends at 600, so 10 come back. Reaching the end is
    // no error: err stays 0 and the caller has to compare the count.
    EXPECT_EQ(fs.read_data(590, buf, 64, err), 10);  // short at the end of the file
    EXPECT_EQ(err, 0);
    EXPECT_EQ(fs.rpos, 600u);
    EXPECT_EQ(fs.read_data(700, buf, 64, err), 0);
    // Seeking past the end is allowed, so rpos becomes the offset asked for plus the zero bytes
    // read, although the file has only 600.
    EXPECT_EQ(fs.rpos, 700u);
    fs.close_file();
    EXPECT_FALSE(fs.is_open());
    // Closing also resets rpos. A stale value could match the next offset asked for on a new
    // descriptor and wrongly skip the seek.
    EXPECT_EQ(fs.rpos, 0u);

#ifndef _WIN32
    // A read error leaves rpos at the bytes read so far (none). Only POSIX
    // opens a directory for reading; its reads then fail.
    fs.fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fs.fd, 0);
    EXPECT_EQ(fs.read_data(0, buf, 10, err), -1);
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(fs.rpos, 0u);
    fs.close_file();
#endif

    // A failed seek keeps rpos and says so.
    log_capture log(discard_log);
    // The descriptor is closed and rpos differs from the offset 5 asked for, so a seek has to be
    // tried, and it fails with EBADF, the 9 in the log. With rpos at 5 the seek would be skipped
    // and this path not reached.
    fs.rpos = 3;
    EXPECT_EQ(fs.read_data(5, buf, 10, err), -1);
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(fs.rpos, 3u);
    EXPECT_EQ(log.text, "file_storage read_data, lseek rpos[3, 5] failed 9");
}

// A read cut off by a signal is repeated. A timer interrupts the reader
// every millisecond while it waits on an empty pipe; the data comes later.
TEST_F(FileStorage, ReadDataRepeatsInterruptedReads) {
#ifdef _WIN32
    GTEST_SKIP() << "signals that cut reads short are POSIX only";
#else
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct sigaction quiet = {};
    struct sigaction old = {};
    // An empty handler is enough: it replaces the default action of SIGALRM, which would end the
    // process, and its return is what interrupts the read.
    quiet.sa_handler = [](int) {};
    quiet.sa_flags = 0;  // no SA_RESTART: read fails with EINTR
    ASSERT_EQ(::sigaction(SIGALRM, &quiet, &old), 0);
    // The writer blocks the signal, so every one lands on the reader.
    sigset_t alarm, mask;
    // A new thread inherits the signal mask of its creator. SIGALRM is therefore blocked before
    // the writer starts and unblocked here once it exists; blocking it inside the writer would
    // leave a gap in which a tick could land there.
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, &mask);
    std::thread writer([w = fds[1]] {
        // The delay leaves the reader waiting through many ticks of the 1 ms timer, so at least
        // one read is cut off before the data arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(::write(w, data, sizeof data), 10);
        ::close(w);  // the reader sees the end even if the data went missing
    });
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // The first pair is the interval and the second the first expiry, each in seconds and
    // microseconds: 1000 us until the first tick and between ticks. The zeroed value below disarms
    // the timer.
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    const itimerval off{};
    EXPECT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

    file_storage fs("pipe", "pipe");
    fs.fd = fds[0];
    uint8_t buf[10] = {};
    int err = -1;
    // Offset 0 is where rpos already stands, so no seek is made. That matters because a pipe
    // cannot seek and lseek on it would fail.
    const int32_t got = fs.read_data(0, buf, 10, err);
    ::setitimer(ITIMER_REAL, &off, nullptr);
    // The timer is stopped before the old handler is put back, since a tick under the default
    // action would end the process.
    writer.join();
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(got, 10);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(buf[9], 10);
    EXPECT_EQ(fs.rpos, 10u);
#endif
}

// A version-1 index of three entries of three streams; the first GOP lies
// after the reserved index area.
TEST_F(FileStorage, LoadsStoredIndexOfBothVersions) {
    for (uint32_t ver : {1u, 2u}) {
        SCOPED_TRACE(ver);
        rec_file_spec spec;
        spec.ver = ver;
        // The second GOP starts at 1500, before the first one ends at 1900. That is accepted
        // because they belong to different streams; start order is checked within a stream.
        spec.gops = {make_gop(1000, 900, 0, 257), make_gop(1500, 100, 0, 258),
                     make_gop(3000, 500, 0, 259)};
        spec.gops[1].tag = 6;
        file_storage fs("a.bin", write(spec));
        ASSERT_EQ(fs.load_for_init(), 0);
        ASSERT_EQ(fs.gop_count, 3);
        const uint32_t head = ver == 1 ? 21 : 26;
        // 512 header bytes plus the reserved index: 480000 bytes for version 1 and 580000 for
        // version 2, which is 24 or 29 bytes for each of the 20000 GOPs a header may count.
        const uint32_t first = ver == 1 ? 480512 : 580512;
        EXPECT_EQ(fs.gop_index[0].offset, first + head);
        // The stored offset points at a GOP's data, behind its own head. The second therefore lies
        // past two heads and the first GOP's 36 bytes: 480512 + 42 + 36 = 480590 in version 1,
        // 580512 + 52 + 36 = 580600 in version 2.
        EXPECT_EQ(fs.gop_index[1].offset, first + 2 * head + 36);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fs.gop_index[i].stream_id, 257 + i);
            EXPECT_EQ(fs.gop_index[i].flags, 0);
            EXPECT_EQ(fs.gop_index[i].data_len, 36u);
            EXPECT_EQ(fs.gop_index[i].frame_len, 36u);
        }
        EXPECT_EQ(fs.gop_index[1].tag, 6u);
        EXPECT_EQ(fs.total_start_pts, 1000u);
        // The last GOP starts at 3000 and lasts 500.
        EXPECT_EQ(fs.total_end_pts, 3500u);
        EXPECT_EQ(fs.time_elements.size(), 3u);
        EXPECT_TRUE(fs.is_open());
    }
}

TEST_F(FileStorage, StoredIndexEndsAtTimestampLimit) {
    rec_file_spec spec;
    // A pts equal to the limit already ends the index. The load still succeeds with the entries
    // before it, and the GOP at 9000 is not taken although its own time is under the limit. The
    // end is 2000 + 900 = 2900.
    spec.gops = {make_gop(1000), make_gop(2000), make_gop(pts_limit), make_gop(9000)};
    std::filesystem::path path = write(spec);
    log_capture log(discard_log);
    file_storage fs("a.bin", path);
    ASSERT_EQ(fs.load_for_init(), 0);
    EXPECT_EQ(fs.gop_count, 2);
    EXPECT_EQ(fs.total_end_pts, 2900u);
    EXPECT_TRUE(
        log.has("file_storage load_gop_index, stream_id[257] pts[4102419600000] more "
                "than 4102419600000, file_path[" +
                path.string() + "]\n"));
}

TEST_F(FileStorage, StoredIndexOutOfOrderFailsWithoutIndex) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000), make_gop(2000), make_gop(2900)};  // 2900 is the end of the 2nd
    std::filesystem::path path = write(spec);
    log_capture log(discard_log);
    file_storage fs("a.bin", path);
    EXPECT_EQ(fs.load_for_init(), -1);
    // Unlike at the timestamp limit, the entries read before the bad one are dropped too. A GOP
    // must start after the end of the one before it in its stream; starting exactly at 2900 is too
    // early.
    EXPECT_EQ(fs.gop_index, nullptr);
    EXPECT_EQ(fs.gop_count, 0);
    const std::string p = path.string();
    EXPECT_TRUE(log.has("file_storage add_time_element, file_path[" + p +
                        "] pts[2900] <= last_end[2900] range[1000, 2900] is_recover[0]"
                        "file_storage load_gop_index, pts[2900] no-legal, file_path[" +
                        p + "]"))
        << log.text;
    EXPECT_EQ(fs.load_failure, "index invalid (GOP times out of order)");
}

TEST_F(FileStorage, StoredIndexCutShortFails) {
    rec_file_spec spec;
    spec.index = rec_index::none;
    spec.gops = {make_gop(1000)};
    std::vector<uint8_t> bytes = build_record_file(spec);
    // The header is patched in place to claim one entry that starts 10 bytes before the end, too
    // few for an entry. The file size does not change, so the header checks pass and the failure
    // comes from reading the index. The logged error is 0 because a short read sets no errno.
    put_u32_le(bytes.data() + 17, static_cast<uint32_t>(bytes.size() - 10));  // index_pos
    put_u16_le(bytes.data() + 21, 1);                                         // gop_num
    std::filesystem::path path = write_bytes(bytes);
    log_capture log(discard_log);
    file_storage fs("a.bin", path);
    EXPECT_EQ(fs.load_for_init(), -1);
    EXPECT_TRUE(
        log.has("file_storage load_gop_index, read first gop failed 0 rlen[10], file_path[" +
                path.string() + "]\n"));
    EXPECT_EQ(fs.load_failure, "index invalid (cut short)");
}

TEST_F(FileStorage, AllInvalidGopsLeaveTotalsZero) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000, 900, gop_flag_invalid, 257),
                 make_gop(2000, 900, gop_flag_invalid, 258)};
    file_storage fs("a.bin", write(spec));
    ASSERT_EQ(fs.load_for_init(), 0);
    // Invalid GOPs keep their place in the index but add no time range, so the totals have nothing
    // to cover and stay 0.
    EXPECT_EQ(fs.gop_count, 2);
    EXPECT_EQ(fs.total_start_pts, 0u);
    EXPECT_EQ(fs.total_end_pts, 0u);
    // The size is checked before the lookups because [] on a standard map adds an empty entry for
    // a stream that is not there, which would make the checks below pass by themselves.
    ASSERT_EQ(fs.time_elements.size(), 2u);
    EXPECT_TRUE(fs.time_elements[257].empty());
    EXPECT_TRUE(fs.time_elements[258].empty());
}

// index_pos 512 with gop_num 0 is no index: scanned when local_no is set,
// empty otherwise.
TEST_F(FileStorage, EmptyIndexAreaIsScannedOrEmpty) {
    rec_file_spec spec;
    spec.index = rec_index::empty_area;
    spec.gops = {make_gop(1000), make_gop(2000)};
    file_storage scanned("a.bin", write(spec));
    ASSERT_EQ(scanned.load_for_init(), 0);
    EXPECT_EQ(scanned.gop_count, 2);
    // The scan finds the first GOP behind the whole reserved area, plus its 26-byte head, even
    // though no entry in that area is filled.
    EXPECT_EQ(scanned.gop_index[0].offset, 580512u + 26);

    // The same two GOPs are written again and only local_no differs, so it alone decides between
    // scanning the file and taking it as empty. Being empty is a successful load.
    spec.local_no = 0;
    log_capture log(discard_log);
    file_storage empty("b.bin", write(spec, "b.bin"));
    ASSERT_EQ(empty.load_for_init(), 0);
    EXPECT_EQ(empty.gop_count, 0);
    EXPECT_EQ(empty.gop_index, nullptr);
    EXPECT_EQ(empty.total_start_pts, 0u);
    EXPECT_EQ(empty.total_end_pts, 0u);
    EXPECT_EQ(log.text, "header ver[2] local_no[0] gop_num[0]\n");
}

TEST_F(FileStorage, SecondLoadKeepsIndexButRechecksHeader) {
    rec_file_spec spec;
    spec.gops = {make_gop(1000), make_gop(2000, 900, gop_flag_start)};
    std::filesystem::path path = write(spec);
    file_storage fs("a.bin", path);
    ASSERT_EQ(fs.load_for_init(), 0);
    fs.close_file();
    // Two ranges before the second load are the baseline: a load that read the index again would
    // add to them or fail on times out of order.
    ASSERT_EQ(fs.time_elements[257].size(), 2u);

    log_capture log(discard_log);
    ASSERT_EQ(fs.load_for_init(), 0);
    EXPECT_TRUE(fs.is_open());
    // Only the 512-byte header was read again. The index is reused and the header line is not
    // logged a second time.
    EXPECT_EQ(fs.rpos, 512u);
    EXPECT_EQ(fs.time_elements[257].size(), 2u);
    EXPECT_EQ(fs.gop_count, 2);
    EXPECT_EQ(log.text, "");

    spec.flag = 1;
    write(spec);
    EXPECT_EQ(fs.load_for_init(), -1);
    EXPECT_TRUE(log.has("header flag[1] failed"));
    // A failed recheck reports -1 but leaves the index of the earlier load in place.
    EXPECT_EQ(fs.gop_count, 2);
}

// A reopen finds the file the listing indexed: the same file always, and
// for a finished file the same size and modification time; an unfinished
// file may grow as its recorder writes on, but not shrink. Whatever else
// stands at the path, a FIFO included, fails the reopen at once.
TEST_F(FileStorage, ReopenChecksTheListedFile) {
    struct row {
        const char* name;
        bool finished;
        std::function<void(const std::filesystem::path&)> change;
        const char* failure;  // "": the reopen succeeds
    };
    // A full hour is far beyond the resolution of file times, so the change shows even when the
    // test runs within one clock tick.
    const auto later = [](const std::filesystem::path& p) {
        std::filesystem::last_write_time(
            p, std::filesystem::last_write_time(p) + std::chrono::hours(1));
    };
    const auto append = [](const std::filesystem::path& p) {
        std::FILE* f = std::fopen(p.string().c_str(), "ab");
        std::fputs("more bytes", f);
        std::fclose(f);
    };
    const std::vector<row> rows = {
        {"untouched", true, [](const std::filesystem::path&) {}, ""},
        {"finished, touched", true, [&](const std::filesystem::path& p) { later(p); },
         "changed since it was listed"},
        {"finished, replaced by a copy of itself", true,
         [](const std::filesystem::path& p) {
             // The copy exists beside the original before it is renamed over it, so the two are
             // different files with equal content and size. The expected reason names the
             // replacement, not a changed time.
             std::filesystem::copy_file(p, p.string() + ".copy");
             std::filesystem::rename(p.string() + ".copy", p);
         },
         "replaced since it was listed"},
        {"unfinished, grown and touched", false,
         [&](const std::filesystem::path& p) {
             // Both growth and a new modification time are applied, since a recorder that writes
             // on causes both.
             append(p);
             later(p);
         },
         ""},
        {"unfinished, shrunk", false,
         [](const std::filesystem::path& p) {
             std::filesystem::resize_file(p, std::filesystem::file_size(p) - 10);
         },
         "shrank since it was listed"},
#ifndef _WIN32
        {"replaced by a FIFO", true,
         [](const std::filesystem::path& p) {
             // The name has to be free first, as mkfifo fails on a path that exists.
             std::filesystem::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         "not a regular file"},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        rec_file_spec layout;
        layout.index = rec_index::none;
        layout.finished = r.finished;
        layout.gops = {make_gop(1000), make_gop(2000)};
        const std::filesystem::path path = write(layout, "reopen.bin");
        file_storage fs("reopen.bin", path);
        ASSERT_EQ(fs.load_for_init(), 0);
        // Closing forces the next load to open the path again, which is where the comparison with
        // the listed file takes place.
        fs.close_file();
        r.change(path);
        // The first character tells the cases apart: an empty reason starts with the terminating
        // zero and expects success.
        EXPECT_EQ(fs.load_for_init(), *r.failure ? -1 : 0);
        EXPECT_EQ(fs.load_failure, r.failure);
        EXPECT_EQ(fs.gop_count, 2) << "the index stays";
        // Every row uses the same file name, so the file is closed and removed to let the next row
        // start from a new one. Windows may refuse to remove a file that is still open.
        fs.close_file();
        std::filesystem::remove(path);
    }
}
