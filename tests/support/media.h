// Where the tests find the streams that tests/media/make_streams.sh makes
// with ffmpeg: REC2MP4_MEDIA_DIR, else media/ in the working directory.
#pragma once

#include <cstdlib>
#include <filesystem>

inline std::filesystem::path media_dir() {
    const char* dir = std::getenv("REC2MP4_MEDIA_DIR");
    return std::filesystem::path(dir ? dir : "media");
}

inline std::filesystem::path media(const char* name) {
    return media_dir() / name;
}
