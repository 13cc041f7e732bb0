// Shared by the tests that run rec2mp4-cli as a child process: where the
// built tool and the test media are, a per-test scratch directory with a
// record directory made by the maker, and small text helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/peers.h"
#include "tests/support/time_zone.h"
#include "tools/maker/record_maker.h"

namespace cli_test {

namespace fs = std::filesystem;

constexpr uint64_t base = 1638928696000;  // 2021-12-08 09:58:16 in CST-8
inline const char* const start_text = "2021-12-08 09:58:16";
inline const std::string sep(1, static_cast<char>(fs::path::preferred_separator));

// REC2MP4_BINARY_DIR, or else the build tree that holds this test
// (<build>/tests/cli/test_cli_...).
inline std::string cli_path() {
    if (const char* dir = std::getenv("REC2MP4_BINARY_DIR")) {
        return std::string(dir) + "/cli/rec2mp4-cli";
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path().parent_path() / "cli" / "rec2mp4-cli").string();
}

// Under the build tree, so that test runs of several build trees never
// share a directory.
inline fs::path scratch_root() {
    const char* build = std::getenv("REC2MP4_BINARY_DIR");
    return build ? fs::path(build) / "scratch" : fs::path(testing::TempDir());
}

// An instant as the JSON lines and the manifests write it in CST-8 without
// a clock offset: NAME_pts, the date text NAME, the instant in UTC and at
// +08:00 (NAME_utc, NAME_local) and the recorder's reading, the same.
inline std::string instant_json(const std::string& name, uint64_t pts) {
    const auto iso = [pts](int64_t shift, const char* zone) {
        const auto t = static_cast<std::time_t>(static_cast<int64_t>(pts / 1000) + shift);
        const std::tm tm = *std::gmtime(&t);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(pts % 1000), zone);
        return std::string(buf);
    };
    const std::string local = iso(8 * 3600, "+08:00");
    const std::string text = local.substr(0, 10) + " " + local.substr(11, 8);
    return "\"" + name + "_pts\":" + std::to_string(pts) + ",\"" + name + "\":\"" + text + "\",\"" +
           name + "_utc\":\"" + iso(0, "Z") + "\",\"" + name + "_local\":\"" + local + "\",\"" +
           name + "_recorder\":\"" + local + "\"";
}

// The zone and clock members of a JSON line in CST-8 without a clock offset.
inline const char* const clock_json = "\"time_zone\":\"CST-8\",\"clock_offset\":\"+00:00:00.000\"";

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The H.264 and AAC streams as a recording starting at start_pts, into
// out_dir/NAME_000.bin, ...
inline maker_options recording(const fs::path& out_dir, const std::string& name,
                               uint64_t start_pts) {
    maker_options o;
    o.out_dir = out_dir;
    o.name = name;
    o.video = media("h264_high.h264");
    o.audio = media("aac.adts");
    o.start_pts = start_pts;
    return o;
}

// A fresh <scratch>/<suite>/<test> with an empty out/, kept when the test
// failed; records/ is where make() writes.
class cli_records : public testing::Test {
  protected:
    void SetUp() override {
        use_time_zone("CST-8");  // inherited by the child
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = scratch_root() / info->test_suite_name() / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        records = dir / "records";
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(dir);  // kept for a look when it failed
    }

    // H.264 with AAC, 4 s from base + offset ms, into records/NAME_000.bin;
    // change adjusts the maker's options first.
    template <typename Change>
    std::vector<made_file> make(const std::string& name, int64_t offset, Change change) {
        maker_options o =
            recording(records, name, static_cast<uint64_t>(static_cast<int64_t>(base) + offset));
        change(o);
        std::vector<made_file> files;
        std::string error;
        EXPECT_TRUE(make_records(o, files, error)) << error;
        for (const made_file& f : files)
            made_end_pts = std::max(made_end_pts, f.end_pts);
        return files;
    }
    std::vector<made_file> make(const std::string& name, int64_t offset) {
        return make(name, offset, [](maker_options&) {});
    }

    // An export of the records' first two seconds to out/x.mp4, or an
    // export-all into out/: for the checks made before any work.
    std::vector<std::string> export_args(const std::string& command) const {
        if (command == "export-all")
            return {command, records.string(), (dir / "out").string()};
        return {command, records.string(),      "--start", start_text,
                "--end", "2021-12-08 09:58:18", "--out",   (dir / "out" / "x.mp4").string()};
    }

    peers::run_result cli(std::vector<std::string> args) {
        args.insert(args.begin(), cli_path());
        return peers::run(args, 60);
    }

    fs::path dir;
    fs::path records;
    uint64_t made_end_pts = 0;  // the latest end of what make() wrote
};

}  // namespace cli_test
