// The platform seam's room opening on real files: on a file system that
// can (ext4, XFS) and on one that cannot (tmpfs).
#include "common/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes written through the stream and not yet flushed are in the file
// before the room opens; opened room reads as zeros and the old bytes
// follow it unchanged. A file system that cannot open room says ENOTSUP and
// leaves the file as it was.
TEST(platform, insert_room_opens_room_or_says_it_cannot) {
    std::vector<std::filesystem::path> dirs = {::testing::TempDir()};
    if (platform::is_directory("/dev/shm"))
        dirs.emplace_back("/dev/shm");  // tmpfs: cannot
    for (const auto& dir : dirs) {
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

}  // namespace
