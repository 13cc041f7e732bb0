// The stream hashes of rec2mp4-cli's evidence exports against ffmpeg's
// streamhash, on every record directory of the end-to-end tests and on the
// camera streams: the manifest holds what the receiver's ffmpeg prints, a
// rewrap into Matroska keeps the values, and verify tells a rewrapped MP4
// (another file) from changed footage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "common/json.h"
#include "tests/export/e2e_records.h"
#include "tests/support/peers.h"
#include "tools/record_writer/record_writer.h"

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

using stream_hash_cli = cli_records;

// The manifest's stream hashes in streamhash's form.
std::string manifest_streamhash(const fs::path& manifest) {
    json_value m;
    std::string error;
    if (!parse_json(read_text(manifest), m, error))
        return error;
    std::string out;
    int index = 0;
    for (const auto& [track, letter] : {std::pair{"video", "v"}, std::pair{"audio", "a"}}) {
        const json_value* t = m.find(track);
        const json_value* h = t ? t->find("stream_sha256") : nullptr;
        if (h)
            out += std::to_string(index++) + "," + letter + ",SHA256=" + h->text + "\n";
    }
    return out;
}

}  // namespace

TEST_F(stream_hash_cli, equal_ffmpegs_before_and_after_a_rewrap_to_matroska) {
    REC2MP4_NEED_PEERS();
    auto dirs = e2e::record_dirs();
    for (const char* stream : {"h264_aud.h264", "h265_aud.h265", "h264_interlaced.h264",
                               "h264_444.h264", "h264_422_10.h264", "h265_main10.h265"})
        dirs.push_back({stream, {e2e::source(stream, 0, false)}});
    int outputs = 0;
    for (const auto& planned : dirs) {
        SCOPED_TRACE(planned.name);
        const fs::path rec = dir / planned.name / "records";
        const fs::path out = dir / planned.name / "out";
        std::vector<made_file> files;
        std::string error;
        ASSERT_TRUE(e2e::plan_record_dir(planned.sources, rec, files, error)) << error;
        fs::create_directories(rec);
        fs::create_directories(out);
        for (const made_file& f : files)
            ASSERT_TRUE(write_record_file(f.path, f.spec));
        const peers::run_result r = cli({"export-all", rec.string(), out.string(), "--evidence"});
        ASSERT_NE(r.exit_code, 2) << r.err;
        for (const fs::directory_entry& e : fs::directory_iterator(out)) {
            if (e.path().extension() != ".mp4")
                continue;
            SCOPED_TRACE(e.path().filename().string());
            ++outputs;
            const std::string in_manifest = manifest_streamhash(e.path().string() + ".json");
            EXPECT_NE(in_manifest.find("0,v,SHA256="), std::string::npos) << in_manifest;
            EXPECT_EQ(peers::ffmpeg_streamhash(e.path(), true), in_manifest);
            fs::path mkv = e.path();
            mkv.replace_extension(".mkv");
            const peers::run_result rewrap =
                peers::run_peer({"ffmpeg", "-v", "error", "-i", peers::peer_path(e.path()), "-map",
                                 "0:v", "-map", "0:a?", "-c", "copy", peers::peer_path(mkv)});
            ASSERT_EQ(rewrap.exit_code, 0) << rewrap.err;
            EXPECT_EQ(peers::ffmpeg_streamhash(mkv, false), in_manifest);
        }
    }
    EXPECT_GT(outputs, 10);
}

// An MP4 that ffmpeg rewrote around the same samples is another file with
// the same footage: verify says so line by line.
TEST_F(stream_hash_cli, verify_tells_a_rewrapped_file_from_changed_footage) {
    REC2MP4_NEED_PEERS();
    make("rec", 0);
    const fs::path out = dir / "out" / "e.mp4";
    ASSERT_EQ(cli({"export", records.string(), "--start", start_text, "--end",
                   "2021-12-08 09:58:20", "--out", out.string(), "--evidence"})
                  .exit_code,
              0);
    const fs::path rewrapped = dir / "out" / "rewrapped.mp4";
    const peers::run_result r = peers::run_peer(
        {"ffmpeg", "-v", "error", "-i", peers::peer_path(out), "-map", "0:v", "-map", "0:a?", "-c",
         "copy", "-movflags", "+faststart", peers::peer_path(rewrapped)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    fs::rename(rewrapped, out);
    const peers::run_result v = cli({"verify", out.string() + ".json"});
    EXPECT_EQ(v.exit_code, 1);
    EXPECT_EQ(v.out, "changed\t" + out.string() + "\nok\t" + out.string() + "\tvideo\nok\t" +
                         out.string() + "\taudio\n");
}
