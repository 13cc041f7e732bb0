// Writing behind the export: the queued bytes reach the file in order and
// whole, the stream is where it should be after a drain, every other use
// of the output waits for them, and a failed write is reported.
#include "export/writes_behind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/platform.h"
#include "export/output_file.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pieces of every size around the buffers' 1 MiB, each byte telling where
// it belongs.
std::vector<std::vector<uint8_t>> pieces() {
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    for (size_t n : {size_t{1}, size_t{4}, size_t{(1 << 20) - 5}, size_t{(1 << 20) + 7},
                     size_t{3 << 20}, size_t{100}, size_t{0}, size_t{65536}}) {
        std::vector<uint8_t> p(n);
        for (uint8_t& b : p)
            b = static_cast<uint8_t>(at++ * 31 / 7);
        out.push_back(p);
    }
    return out;
}

class writes_behind_test : public testing::Test {
  protected:
    void SetUp() override {
        path = fs::path(testing::TempDir()) /
               (std::string("rec2mp4_") +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
    }
    void TearDown() override { fs::remove(path); }
    fs::path path;
};

TEST_F(writes_behind_test, bytes_arrive_in_order_and_the_stream_after_them) {
    int err = 0;
    std::FILE* f = platform::open_stream(path, "wb+", err);
    ASSERT_NE(f, nullptr) << err;
    std::vector<uint8_t> want = {'f', 't', 'y', 'p'};
    ASSERT_EQ(std::fwrite(want.data(), 1, want.size(), f), want.size());
    ASSERT_EQ(std::fflush(f), 0);
    {
        writes_behind behind(f);
        const auto all = pieces();
        std::vector<mp4_io_part> parts;
        for (const auto& p : all) {
            parts.push_back({p.data(), p.size()});
            want.insert(want.end(), p.begin(), p.end());
        }
        // In two calls: the first leaves a buffer half filled.
        ASSERT_EQ(behind.queue(parts.data(), 3), 0);
        ASSERT_EQ(behind.queue(parts.data() + 3, parts.size() - 3), 0);
        ASSERT_EQ(behind.drain(), 0);
        EXPECT_EQ(platform::tell_stream(f), static_cast<int64_t>(want.size()));
        const uint8_t more[] = {9, 8, 7};
        const mp4_io_part last{more, sizeof more};
        ASSERT_EQ(behind.queue(&last, 1), 0);
        want.insert(want.end(), more, more + sizeof more);
    }  // drained when it goes
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(read_all(path), want);
}

TEST_F(writes_behind_test, a_failed_write_is_reported_from_then_on) {
    std::FILE* f = std::fopen("/dev/full", "wb");
    if (f == nullptr)
        GTEST_SKIP() << "no /dev/full";
    writes_behind behind(f);
    const std::vector<uint8_t> data(3 << 20, 1);
    const mp4_io_part part{data.data(), data.size()};
    const int queued = behind.queue(&part, 1);
    EXPECT_TRUE(queued == 0 || queued == ENOSPC) << queued;
    EXPECT_EQ(behind.drain(), ENOSPC);
    EXPECT_EQ(behind.queue(&part, 1), ENOSPC);
    EXPECT_EQ(behind.drain(), ENOSPC);
    std::fclose(f);
}

// Through the output's callbacks with writing behind on: the writer's
// seek and write that finish a movie wait for the bytes queued before.
TEST_F(writes_behind_test, the_outputs_other_callbacks_wait_for_the_queue) {
    writes_behind behind;
    int err = 0;
    std::FILE* f = platform::open_stream(path, "wb+", err);
    ASSERT_NE(f, nullptr) << err;
    std::unique_ptr<output_file> out = output_over_stream(f, &behind);
    const mp4_writer_io& io = output_file_io();
    const std::vector<uint8_t> head(16, 0);
    ASSERT_EQ(io.write(out.get(), head.data(), head.size()), 0);
    std::vector<uint8_t> want = head;
    for (const auto& p : pieces()) {
        const mp4_io_part part{p.data(), p.size()};
        ASSERT_EQ(io.write_parts(out.get(), &part, 1), 0);
        want.insert(want.end(), p.begin(), p.end());
    }
    ASSERT_EQ(io.seek(out.get(), 4), 0);
    ASSERT_EQ(io.write(out.get(), "moov", 4), 0);
    std::copy_n("moov", 4, want.begin() + 4);
    EXPECT_EQ(close_output_file(std::move(out)), 0);
    EXPECT_EQ(read_all(path), want);
}

}  // namespace
