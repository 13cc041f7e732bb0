// Helpers shared by the storage tests: a per-test directory of record files
// and GOP builders. Their log captures hand back to discard_log, since these
// tests drop every log line they do not capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/log.h"
#include "common/platform.h"
#include "storage/file_storage.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_dir.h"
#include "tools/record_writer/record_writer.h"

// A GOP of stream 257 (unless given) holding one H.264 frame of `size` bytes.
inline rec_gop make_gop(uint64_t pts, uint16_t duration = 900, uint8_t flags = 0,
                        uint16_t stream_id = 257, uint32_t size = 16) {
    rec_gop g;
    g.stream_id = stream_id;
    g.pts = pts;
    g.duration = duration;
    g.flags = flags;
    std::vector<uint8_t> payload(size);
    for (uint32_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(pts + i);
    g.frames = {{pts, 1, payload}};
    return g;
}

class storage_test : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fresh_test_dir("rec2mp4_storage_");
        set_log_sink(discard_log, nullptr);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        release_gop_buffer();
        set_log_sink(nullptr, nullptr);
    }
    // Writes the file and returns its path.
    std::filesystem::path write(const rec_file_spec& spec, const std::string& name = "a.bin") {
        std::filesystem::path p = dir / name;
        EXPECT_TRUE(write_record_file(p, spec));
        return p;
    }
    // Writes hand-patched file bytes.
    std::filesystem::path write_bytes(const std::vector<uint8_t>& bytes,
                                      const std::string& name = "a.bin") {
        std::filesystem::path p = dir / name;
        int err = 0;
        std::FILE* f = platform::open_stream(p, "wb", err);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        }
        return p;
    }
    std::filesystem::path dir;
};
