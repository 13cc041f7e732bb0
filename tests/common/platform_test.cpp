// The platform seam's calls on real files: room opening on a file system
// that can (ext4, XFS) and on one that cannot (tmpfs), gather writes mixed
// with stdio, disk space reserved and given back, opening for reading only
// what is a regular file, the status of an open file, the locks beside an
// output; and the settings store.
#include "common/platform.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"

namespace {

std::vector<uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test directory's file system, and tmpfs where there is one.
std::vector<std::filesystem::path> file_systems() {
    std::vector<std::filesystem::path> dirs = {::testing::TempDir()};
    if (platform::is_directory("/dev/shm"))
        dirs.emplace_back("/dev/shm");
    return dirs;
}

// Bytes written through the stream and not yet flushed are in the file
// before the room opens; opened room reads as zeros and the old bytes
// follow it unchanged. A file system that cannot open room says ENOTSUP and
// leaves the file as it was.
TEST(platform, insert_room_opens_room_or_says_it_cannot) {
    for (const auto& dir : file_systems()) {
        SCOPED_TRACE(dir.string());
        const auto path = dir / "rec2mp4_insert_room_test.bin";
        int err = 0;
        std::FILE* f = platform::open_stream(path, "wb+", err);
        ASSERT_NE(f, nullptr) << err;
        const uint32_t unit = platform::stream_block_size(f);
        ASSERT_GT(unit, 0u);
        std::vector<uint8_t> old(3 * unit);
        for (size_t i = 0; i < old.size(); ++i)
            old[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(std::fwrite(old.data(), 1, old.size(), f), old.size());
        const int rc = platform::insert_room(f, 0, unit, err);
        ASSERT_EQ(std::fclose(f), 0);
        const std::vector<uint8_t> now = read_all(path);
        if (rc == 0) {
            ASSERT_EQ(now.size(), old.size() + unit);
            EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + unit),
                      std::vector<uint8_t>(unit, 0));
            EXPECT_EQ(std::vector<uint8_t>(now.begin() + unit, now.end()), old);
        } else {
            EXPECT_EQ(err, ENOTSUP);
            EXPECT_EQ(now, old);
        }
        if (dir == "/dev/shm") {
            EXPECT_EQ(rc, -1) << "tmpfs opens no room";
        }
        std::filesystem::remove(path);
    }
}

// The spans land in order at the stream's position, after the bytes stdio
// still buffered, empty spans and more spans than one system call takes
// included; stdio goes on from the right place afterwards, for writes, for
// its own position and for reads.
TEST(platform, gather_writes_keep_the_stream_in_step) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "rec2mp4_spans_test.bin";
    int err = 0;
    std::FILE* f = platform::open_stream(path, "wb+", err);
    ASSERT_NE(f, nullptr) << err;
    std::vector<uint8_t> want = {'h', 'e', 'a', 'd'};
    ASSERT_EQ(std::fwrite(want.data(), 1, want.size(), f), want.size());  // still buffered
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<platform::byte_span> spans;
    for (size_t i = 0; i < 3000; ++i)
        pieces.emplace_back(i % 5 == 0 ? 0 : 1 + i % 7, static_cast<uint8_t>(i));
    pieces.emplace_back(300000, 0x77);
    for (const auto& p : pieces) {
        spans.push_back({p.data(), p.size()});
        want.insert(want.end(), p.begin(), p.end());
    }
    if (platform::write_stream_spans(f, spans.data(), spans.size(), err) != 0) {
        // A system without gather writes leaves them to the caller.
        EXPECT_EQ(err, ENOTSUP);
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_EQ(read_all(path), std::vector<uint8_t>(want.begin(), want.begin() + 4));
        std::filesystem::remove(path);
        return;
    }
    EXPECT_EQ(platform::tell_stream(f), static_cast<int64_t>(want.size()));
    ASSERT_EQ(std::fseek(f, 0, SEEK_CUR), 0);  // as the writer's read callback does
    ASSERT_EQ(std::fwrite("tail", 1, 4, f), 4u);
    want.insert(want.end(), {'t', 'a', 'i', 'l'});
    ASSERT_EQ(platform::seek_stream(f, 2, err), 0);
    char two[2] = {};
    ASSERT_EQ(std::fread(two, 1, 2, f), 2u);
    EXPECT_EQ(std::string(two, 2), "ad");
    // Back into the last block the spans wrote.
    ASSERT_EQ(platform::seek_stream(f, want.size() - 6, err), 0);
    ASSERT_EQ(std::fread(two, 1, 2, f), 2u);
    EXPECT_EQ(std::string(two, 2), "ww");
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(read_all(path), want);
    std::filesystem::remove(path);
}

// 512-byte blocks the file takes on disk; -1 where the system does not say.
int64_t blocks_of(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return -1;
#else
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) : -1;
#endif
}

// Space reserved past the end leaves the size alone and is given back by
// the trim; where the file system cannot reserve, the call says ENOTSUP.
// A stream that is no regular file is left alone by the trim.
TEST(platform, reserved_space_is_given_back) {
    for (const auto& dir : file_systems()) {
        SCOPED_TRACE(dir.string());
        const auto path = dir / "rec2mp4_reserve_test.bin";
        int err = 0;
        std::FILE* f = platform::open_stream(path, "wb+", err);
        ASSERT_NE(f, nullptr) << err;
        const std::vector<uint8_t> data(10000, 0x42);
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        ASSERT_EQ(std::fflush(f), 0);
        const int64_t written = blocks_of(path);
        const int rc = platform::reserve_stream_space(f, 0, 8 << 20, err);
        if (rc == 0) {
            if (written >= 0) {
                EXPECT_GE(blocks_of(path), (8 << 20) / 512) << "the space is the file's";
            }
        } else {
            EXPECT_EQ(err, ENOTSUP);
        }
        ASSERT_EQ(platform::trim_stream_space(f, err), 0) << err;
        EXPECT_EQ(blocks_of(path), written);
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_EQ(read_all(path), data);
        std::filesystem::remove(path);
    }
#ifndef _WIN32
    int err = 0;
    std::FILE* null = platform::open_stream("/dev/null", "wb", err);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(platform::trim_stream_space(null, err), 0) << err;
    std::fclose(null);
#endif
}

// A fresh directory of its own under the test directory.
std::filesystem::path fresh_dir(const std::string& name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("rec2mp4_platform_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Only a regular file is opened for reading; whatever else the path leads
// to is refused at once, a FIFO without a writer included (a plain open
// would wait for one).
TEST(platform, open_read_opens_only_regular_files) {
    const auto dir = fresh_dir("open_read");
    std::ofstream(dir / "file.bin") << "bytes";
    std::filesystem::create_directories(dir / "dir.bin");
    struct row {
        const char* name;
        int err;  // 0: opened
    };
    std::vector<row> rows = {
        {"file.bin", 0},
        {"dir.bin", platform::error_not_regular_file},
        {"missing.bin", ENOENT},
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    rows.push_back({"fifo.bin", platform::error_not_regular_file});
    std::filesystem::create_symlink(dir / "fifo.bin", dir / "link.bin");
    rows.push_back({"link.bin", platform::error_not_regular_file});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int err = -1;
        const platform::file_handle f = platform::open_read(dir / r.name, err);
        EXPECT_EQ(err, r.err);
        EXPECT_EQ(f != platform::no_file, r.err == 0);
        platform::close_file(f);
    }
    EXPECT_EQ(platform::error_text(platform::error_not_regular_file), "not a regular file");
    std::filesystem::remove_all(dir);
}

// The status of an open file names the file the path led to when it was
// opened and follows its size and modification; a file put in its place
// under the same name is another file.
TEST(platform, status_of_an_open_file) {
    const auto dir = fresh_dir("status");
    const auto path = dir / "a.bin";
    std::ofstream(path, std::ios::binary) << "12345";
    int err = 0;
    const platform::file_handle f = platform::open_read(path, err);
    ASSERT_NE(f, platform::no_file) << err;
    platform::file_status first;
    ASSERT_EQ(platform::status_of(f, first, err), 0) << err;
    EXPECT_TRUE(first.is_regular);
    EXPECT_EQ(first.size, 5u);
    platform::file_id by_path;
    ASSERT_EQ(platform::file_identity(path, by_path, err), 0);
    EXPECT_EQ(first.id, by_path);

    std::ofstream(path, std::ios::binary | std::ios::app) << "678";
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
    platform::file_status grown;
    ASSERT_EQ(platform::status_of(f, grown, err), 0);
    EXPECT_EQ(grown.id, first.id);
    EXPECT_EQ(grown.size, 8u);
    EXPECT_NE(grown.modified, first.modified);
    platform::close_file(f);

    std::ofstream(dir / "b.bin", std::ios::binary) << "other";
    std::filesystem::rename(dir / "b.bin", path);
    const platform::file_handle g = platform::open_read(path, err);
    ASSERT_NE(g, platform::no_file);
    platform::file_status swapped;
    ASSERT_EQ(platform::status_of(g, swapped, err), 0);
    EXPECT_NE(swapped.id, first.id);
    platform::close_file(g);
    std::filesystem::remove_all(dir);
}

// One holder at a time: a second take fails with EAGAIN until the first
// lets go, which removes the file; a file left by a holder that died
// (nobody holds it) is taken; a link planted at the name is never followed.
TEST(platform, locks_beside_an_output) {
    const auto dir = fresh_dir("lock");
    const auto path = dir / "out.lock";
    int err = 0;
    const platform::file_handle first = platform::take_lock(path, err);
    ASSERT_NE(first, platform::no_file) << err;
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(platform::take_lock(path, err), platform::no_file);
    EXPECT_EQ(err, EAGAIN);
    platform::release_lock(path, first);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the holder removes it";

    std::ofstream(path) << "";  // left behind, held by nobody
    const platform::file_handle again = platform::take_lock(path, err);
    EXPECT_NE(again, platform::no_file) << err;
    platform::release_lock(path, again);
    EXPECT_FALSE(std::filesystem::exists(path));

#ifndef _WIN32
    std::ofstream(dir / "victim") << "keep";
    std::filesystem::create_symlink(dir / "victim", path);
    EXPECT_EQ(platform::take_lock(path, err), platform::no_file);
    EXPECT_EQ(err, ELOOP);
    platform::release_lock(path, platform::no_file);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    std::ifstream in(dir / "victim");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
#endif
    std::filesystem::remove_all(dir);
}

// Values of any text come back as written, each under its own name; an
// unset name reads empty.
TEST(platform, settings_come_back_as_written) {
#ifndef _WIN32
    const std::filesystem::path config = make_unique_dir("settings_test_");
    ASSERT_FALSE(config.empty());
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
#endif
    const std::string values[] = {"/plain/dir", "C:\\Users\\a b\\", "line\nbreak=and \\n",
                                  "\xe5\xbd\x95\xe5\x83\x8f", ""};
    int err = 0;
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        ASSERT_EQ(platform::write_setting("test_a", v, err), 0) << err;
        ASSERT_EQ(platform::write_setting("test_b", "other", err), 0) << err;
        EXPECT_EQ(platform::read_setting("test_a"), v);
        EXPECT_EQ(platform::read_setting("test_b"), "other");
    }
    EXPECT_EQ(platform::read_setting("test_never_set"), "");
#ifndef _WIN32
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
#endif
}

}  // namespace
