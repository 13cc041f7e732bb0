// Independent readers of our MP4 files (ffprobe, ffmpeg, GStreamer's
// qtdemux, mediainfo, exiftool and, for one browser's view, headless
// Chromium) run as child processes, and the checks built on them.
//
// Typical use in an end-to-end test:
//
//     TEST(export_peer, plays) {
//         REC2MP4_NEED_PEERS();                       // skip (or fail) without the tools
//         ...write out.mp4...
//         probe_result p = ffprobe_file(out);
//         ASSERT_TRUE(p.ok) << p.error;
//         const probe_stream* v = p.find("video");
//         ASSERT_NE(v, nullptr);
//         EXPECT_EQ(v->codec_tag_string, "avc1");
//         EXPECT_TRUE(ffmpeg_decodes_cleanly(out));
//         EXPECT_TRUE(gst_qtdemux_ok(out));
//         EXPECT_TRUE(mediainfo_ok(out));
//     }
//
// Every check returns a testing::AssertionResult whose message says what the
// peer printed, so a failing EXPECT_TRUE shows the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace peers {

// What a finished child process left behind.
struct run_result {
    int exit_code = -1;      // the child's exit status; -1 when it could not start or was killed
    bool timed_out = false;  // killed after the time limit
    std::string out;         // everything it wrote to stdout
    std::string err;         // everything it wrote to stderr
};

// Runs argv[0] (looked up on PATH) with the remaining arguments, without a
// shell, stdin from /dev/null. The child is killed after timeout_s seconds
// so that a test never hangs. On Windows the arguments are quoted into one
// command line that the child's C runtime splits back into argv.
run_result run(const std::vector<std::string>& argv, int timeout_s = 120);

// True when an executable of this name is found on PATH.
bool on_path(const std::string& program);

// A peer tool (a Linux program) run as run() does. A Windows test under
// Wine hands the command to the Linux side through the peer bridge that
// tests/support/wine_run.sh starts; paths in its arguments are made with
// peer_path.
run_result run_peer(const std::vector<std::string>& argv, int timeout_s = 120);
bool peer_on_path(const std::string& program);
// A file's path as a peer tool takes it (under Wine: the Linux path).
std::string peer_path(const std::filesystem::path& path);

// Names of the peer tools (ffprobe ffmpeg gst-launch-1.0 mediainfo
// exiftool) not on PATH, space separated; empty when all are there.
std::string missing_peers();

// True when the environment sets REC2MP4_REQUIRE_PEERS=1: missing peers
// then fail a test instead of skipping it.
bool peers_required();

// At the top of a test body: skips the test when a peer tool is missing,
// or fails it when REC2MP4_REQUIRE_PEERS=1.
#define REC2MP4_NEED_PEERS()                                                \
    do {                                                                    \
        const std::string rec2mp4_missing_ = ::peers::missing_peers();      \
        if (!rec2mp4_missing_.empty()) {                                    \
            if (::peers::peers_required()) {                                \
                FAIL() << "peer tools missing: " << rec2mp4_missing_;       \
            } else {                                                        \
                GTEST_SKIP() << "peer tools missing: " << rec2mp4_missing_; \
            }                                                               \
        }                                                                   \
    } while (0)

// One demuxed packet as ffprobe reports it.
struct probe_packet {
    int64_t pts_ms = 0;  // presentation time in milliseconds (rounded)
    int64_t size = 0;    // bytes
    bool key = false;    // ffprobe's K flag
    bool discard = false;  // ffprobe's D flag: decoded, not presented (before an edit's start)
};

// One stream as ffprobe reports it; fields it does not report stay 0 / "".
struct probe_stream {
    int index = 0;
    std::string codec_type;        // "video", "audio"
    std::string codec_name;        // "h264", "hevc", "aac"
    std::string codec_tag_string;  // "avc1", "hvc1", "mp4a"
    int width = 0;
    int height = 0;
    int sample_rate = 0;
    int channels = 0;
    std::vector<probe_packet> packets;  // in file order
};

struct probe_result {
    bool ok = false;    // ffprobe ran, exited 0 and its output was understood
    std::string error;  // why not, with ffprobe's stderr
    std::vector<probe_stream> streams;
    int64_t duration_ms = 0;  // the format's duration, rounded
    // The first stream of this codec_type, nullptr when there is none.
    const probe_stream* find(const std::string& codec_type) const;
};

// ffprobe of a file: its streams and every packet of each.
probe_result ffprobe_file(const std::filesystem::path& path);

// `ffmpeg -v error -xerror -i FILE -f null -` exits 0 and prints nothing.
testing::AssertionResult ffmpeg_decodes_cleanly(const std::filesystem::path& path);

// gst-launch-1.0 runs filesrc ! qtdemux, each video and audio pad through
// decodebin into a fakesink and each timed-text pad into a fakesink, to EOS
// without an error. The pads to link are taken from the file's track
// handlers, so video only, audio only and both work.
testing::AssertionResult gst_qtdemux_ok(const std::filesystem::path& path);

// mediainfo reads the file as MPEG-4, not truncated, with a Video and/or
// Audio track for each such track the file holds, and a Timed Text track
// when it holds one.
testing::AssertionResult mediainfo_ok(const std::filesystem::path& path);

// The movie's metadata as ffprobe shows it (format tags: "date",
// "com.apple.quicktime.creationdate", ...); empty with *error on failure.
std::map<std::string, std::string> ffprobe_format_tags(const std::filesystem::path& path,
                                                       std::string* error = nullptr);

// What the receiver of an export runs to hash its footage: `ffmpeg -v error
// [-ignore_editlist 1] -i FILE -map 0:v -map 0:a? -c copy -f streamhash
// -hash sha256 -`, its lines ("0,v,SHA256=...\n1,a,SHA256=...\n"), or
// "ffmpeg failed: " and its error output.
std::string ffmpeg_streamhash(const std::filesystem::path& path, bool ignore_editlist);

// The General track of `mediainfo --Output=JSON`: its fields, and the
// metadata mediainfo has no name of its own for (its "extra" object) with
// their keys as it shows them ('.' becomes '_'), texts that mediainfo
// gives in base64 decoded; empty with *error on failure.
std::map<std::string, std::string> mediainfo_general(const std::filesystem::path& path,
                                                     std::string* error = nullptr);

// One cue of the first subtitle stream as `ffmpeg -i FILE -map 0:s:0 out.srt`
// writes it: times in ms from the start of the movie, text without the
// font tags, lines joined by '\n'.
struct srt_cue {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    std::string text;
};
std::vector<srt_cue> ffmpeg_srt_cues(const std::filesystem::path& path,
                                     std::string* error = nullptr);

// The MD5 of every picture of the first video stream as ffmpeg decodes it
// (`-f framemd5`, the edit lists applied), in presentation order; input_format
// names a raw elementary stream ("h264", "hevc"), empty for a file ffmpeg
// recognises. Empty with *error on failure.
std::vector<std::string> ffmpeg_framemd5(const std::filesystem::path& path,
                                         const std::string& input_format = "",
                                         std::string* error = nullptr);

// The chapters as `ffprobe -show_chapters` lists them.
struct chapter {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    std::string title;
};
std::vector<chapter> ffprobe_chapters(const std::filesystem::path& path,
                                      std::string* error = nullptr);

// The value exiftool prints for one tag (`exiftool -s3 -TAG FILE`, with the
// extra options before it, e.g. {"-api", "QuickTimeUTC"}); empty with
// *error when it prints none.
std::string exiftool_value(const std::filesystem::path& path, const std::string& tag,
                           const std::vector<std::string>& options = {},
                           std::string* error = nullptr);

// True when headless Chromium is there to be asked; browser checks skip
// without it, or fail when REC2MP4_REQUIRE_PEERS=1.
bool browser_on_path();
// The picture headless Chromium shows once a <video> of the file has
// seeked to 0, drawn to a canvas of width x height and turned to grey
// levels (0.299 R + 0.587 G + 0.114 B), row by row; empty with *error when
// it cannot load, seek or draw it. The page is written beside the file.
std::vector<uint8_t> browser_picture_at_zero(const std::filesystem::path& path, int width,
                                             int height, std::string* error = nullptr);

}  // namespace peers
