// The stream hashes of an MP4: the SHA-256 of the samples of its video and
// of its audio track, each in sample order and as stored (for H.264 and
// H.265 the length-prefixed units of each sample). They equal what
// `ffmpeg -ignore_editlist 1 -i NAME.mp4 -map 0:v -map 0:a? -c copy -f
// streamhash -hash sha256 -` prints, and stay the same when the footage is
// rewrapped into another container without re-encoding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct stream_hashes {
    std::string video;  // 64 hex digits; empty when the file has no video track
    std::string audio;  // the same for the first audio track
};

// Reads moov, then every sample of the first video and the first audio
// track, in one pass over the file when their samples lie in order. 0; -1
// with error when the file cannot be read or its boxes do not place every
// sample inside it.
int hash_streams(const std::filesystem::path& mp4, stream_hashes& out, std::string& error);
// The same over an open stream of the file's `size` bytes, read from its
// start (its position is left anywhere).
int hash_streams(std::FILE* mp4, uint64_t size, stream_hashes& out, std::string& error);

// The movie box of the MP4 at the path, whole (it is found by walking the
// top-level boxes); 0, or -1 with error.
int read_movie_box(const std::filesystem::path& mp4, std::vector<uint8_t>& moov,
                   std::string& error);
