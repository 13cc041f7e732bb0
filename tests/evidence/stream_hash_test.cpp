// Stream hashes: equal to the SHA-256 of each track's sample bytes and to
// what ffmpeg's streamhash muxer prints, for the writer's files and for
// files ffmpeg wrote (media data before and after moov); and the files
// they refuse, one fault per row, without crashing or running long.
#include "evidence/stream_hash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "small_movie.h"
#include "tests/support/peers.h"
#include "tests/support/test_dir.h"
#include "tools/box_reader/box_reader.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string as_streamhash(const stream_hashes& h) {
    std::string out = "0,v,SHA256=" + h.video + "\n";
    if (!h.audio.empty())
        out += "1,a,SHA256=" + h.audio + "\n";
    return out;
}

std::string sha256sum_of(const fs::path& dir, const std::string& bytes) {
    const fs::path f = dir / "bytes";
    write_all(f, bytes);
    const peers::run_result r = peers::run_peer({"sha256sum", peers::peer_path(f)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, 64);
}

class stream_hash : public testing::Test {
  protected:
    void SetUp() override { dir = fresh_test_dir("rec2mp4_stream_hash_"); }
    fs::path dir;
};

}  // namespace

// The writer's files, their samples' bytes hashed by sha256sum. (The
// samples are no real H.264, so ffmpeg, which leaves out the packets
// before the first one its parser takes for a key frame, is asked about
// real footage only: below, and in the command-line tests.)
TEST_F(stream_hash, the_writers_files) {
    if (!peers::peer_on_path("sha256sum"))
        GTEST_SKIP() << "sha256sum missing";
    for (const bool video_only : {false, true}) {
        SCOPED_TRACE(video_only ? "video only" : "video and audio");
        const fs::path mp4 = dir / "small.mp4";
        const small_movie m = write_small_movie(mp4, video_only);
        stream_hashes h;
        std::string error;
        ASSERT_EQ(hash_streams(mp4, h, error), 0) << error;
        EXPECT_EQ(h.video, sha256sum_of(dir, m.video));
        EXPECT_EQ(h.audio, video_only ? "" : sha256sum_of(dir, m.audio));
    }
}

// Files of ffmpeg's own: moov after the media data, and in front of it
// after its fast start; H.264 with B-frames (an edit list) and AAC.
TEST_F(stream_hash, files_ffmpeg_wrote) {
    REC2MP4_NEED_PEERS();
    for (const bool faststart : {false, true}) {
        SCOPED_TRACE(faststart ? "faststart" : "moov last");
        const fs::path mp4 = dir / (faststart ? "fast.mp4" : "plain.mp4");
        std::vector<std::string> args = {
            "ffmpeg", "-v",      "error",    "-y",
            "-f",     "lavfi",   "-i",       "testsrc=d=3:s=160x120:r=25",
            "-f",     "lavfi",   "-i",       "sine=d=3",
            "-c:v",   "libx264", "-bf",      "2",
            "-c:a",   "aac",     "-shortest"};
        if (faststart)
            args.insert(args.end(), {"-movflags", "+faststart"});
        args.push_back(peers::peer_path(mp4));
        const peers::run_result made = peers::run_peer(args);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        stream_hashes h;
        std::string error;
        ASSERT_EQ(hash_streams(mp4, h, error), 0) << error;
        EXPECT_FALSE(h.audio.empty());
        EXPECT_EQ(as_streamhash(h), peers::ffmpeg_streamhash(mp4, true));
    }
}

TEST_F(stream_hash, files_it_refuses) {
    const fs::path good = dir / "good.mp4";
    write_small_movie(good);
    const std::string bytes = read_all(good);
    std::vector<uint8_t> v(bytes.begin(), bytes.end());
    const boxes::box moov = boxes::find(v, "moov");
    const boxes::box stco = boxes::find(v, "moov/trak[0]/mdia/minf/stbl/stco");
    const boxes::box stsz = boxes::find(v, "moov/trak[1]/mdia/minf/stbl/stsz");
    ASSERT_TRUE(moov.found() && stco.found() && stsz.found());
    struct row {
        const char* what;
        std::string file;
        const char* error;
    };
    auto changed = [&](auto change) {
        std::string b = bytes;
        change(b);
        return b;
    };
    auto put32 = [](std::string& b, uint64_t at, uint32_t value) {
        put_u32_be(reinterpret_cast<uint8_t*>(b.data() + at), value);
    };
    const row rows[] = {
        {"empty", "", "no moov"},
        {"no moov", changed([&](std::string& b) { b[moov.offset + 7] = 'x'; }), "no moov"},
        {"moov past the end", changed([&](std::string& b) {
             put32(b, moov.offset, static_cast<uint32_t>(bytes.size()));
         }),
         "runs past the end"},
        {"a 64-bit size cut short", std::string("\0\0\0\1moov\0\0", 10), "cut short"},
        {"cut inside moov", bytes.substr(0, moov.offset + 100), "runs past the end"},
        {"cut in the media data", bytes.substr(0, bytes.size() - 10), "outside the file"},
        {"a chunk past the end", changed([&](std::string& b) {
             put32(b, stco.payload() + 8, static_cast<uint32_t>(bytes.size()));
         }),
         "outside the file"},
        {"one size for four billion samples", changed([&](std::string& b) {
             put32(b, stsz.payload() + 4, 1);
             put32(b, stsz.payload() + 8, 0xFFFFFFFF);
         }),
         "bad stsz"},
        {"a fragmented file", changed([&](std::string& b) {
             const boxes::box mvhd = boxes::find(v, "moov/mvhd");
             b.replace(mvhd.offset + 4, 4, "mvex");
         }),
         "fragmented"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path f = dir / "bad.mp4";
        write_all(f, r.file);
        stream_hashes h;
        std::string error;
        EXPECT_EQ(hash_streams(f, h, error), -1);
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
    stream_hashes h;
    std::string error;
    EXPECT_EQ(hash_streams(dir / "none.mp4", h, error), -1);
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_EQ(hash_streams(dir, h, error), -1) << "a directory";
}
