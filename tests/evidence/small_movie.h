// A small MP4 written by the writer with recognisable sample bytes, for the
// evidence tests: its file and the bytes of each track's samples.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/platform.h"
#include "mp4/mp4_writer.h"

namespace small_movie_io {

inline int file_write(void* f, const void* data, uint64_t n) {
    return std::fwrite(data, 1, n, static_cast<FILE*>(f)) == n ? 0 : EIO;
}
inline int file_read(void* f, void* buffer, uint64_t n) {
    return std::fread(buffer, 1, n, static_cast<FILE*>(f)) == n ? 0 : EIO;
}
inline int file_seek(void* f, uint64_t offset) {
    int err = 0;
    return platform::seek_stream(static_cast<FILE*>(f), offset, err) == 0 ? 0 : err;
}
inline int64_t file_tell(void* f) {
    return platform::tell_stream(static_cast<FILE*>(f));
}

}  // namespace small_movie_io

// The bytes of the samples of a small movie, each track's in order.
struct small_movie {
    std::string video;
    std::string audio;
};

// An MP4 of 50 video samples of a length-prefixed unit and, unless
// video_only, 80 audio samples, interleaved as an export writes them.
inline small_movie write_small_movie(const std::filesystem::path& path, bool video_only = false) {
    using namespace small_movie_io;
    small_movie m;
    int err = 0;
    FILE* f = platform::open_stream(path, "wb+", err);
    EXPECT_NE(f, nullptr);
    if (!f)
        return m;
    const mp4_writer_io io = {file_read, file_write, file_seek, file_tell,
                              nullptr,   nullptr,    nullptr,   nullptr};
    static const uint8_t avcc[] = {1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    4,   0x67,
                                   0x42, 0xC0, 0x1E, 1,    0,    2,    0x68, 0xCE};
    static const uint8_t asc[] = {0x12, 0x10};
    mp4_writer* w = mp4::create(io, f);
    EXPECT_EQ(mp4::add_video_track(w, mp4_object_h264, 320, 240, avcc, sizeof avcc), 0);
    if (!video_only) {
        EXPECT_EQ(mp4::add_audio_track(w, mp4_object_aac, 2, 16, 44100, asc, sizeof asc), 1);
    }
    for (int i = 0, a = 0; i < 50; ++i) {
        std::string v = {0, 0, 0, static_cast<char>(20 + i % 7)};
        for (int k = 0; k < 20 + i % 7; ++k)
            v += static_cast<char>(i * 3 + k);
        EXPECT_EQ(mp4::write_sample(w, 0, v.data(), v.size(), i * 40, i * 40,
                                    i % 25 == 0 ? mp4_sample_key : 0),
                  0);
        m.video += v;
        for (; !video_only && a * 23 < (i + 1) * 40 && a < 80; ++a) {
            const std::string s(static_cast<std::size_t>(9 + a % 5), static_cast<char>(0xA0 + a));
            EXPECT_EQ(mp4::write_sample(w, 1, s.data(), s.size(), a * 23, a * 23, 0), 0);
            m.audio += s;
        }
    }
    EXPECT_EQ(mp4::finish(w), 0);
    std::fclose(f);
    return m;
}
