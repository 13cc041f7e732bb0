// rec2mp4-cli list and elements, run as a child process on directories made
// with the record writer: lines, JSON, exit codes, help, version, log routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "tests/support/peers.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"
#include "tools/record_writer/record_writer.h"

namespace fs = std::filesystem;

namespace {

const uint64_t t0 = 1638928696123ULL;  // 2021-12-08 09:58:16.123 in CST-8
// A name that only a file system of bytes allows, or one beyond ASCII where
// names are UTF-16; odd_json is how --json writes it.
#ifdef _WIN32
const std::string odd_name = "odd \xc3\xa9 \xe5\xbd\x95\xe5\x83\x8f.bin";  // odd é 录像.bin
const std::string odd_json = odd_name;
const std::string odd_text = odd_name;
#else
const std::string odd_name = "odd\t\"\xff.bin";
const std::string odd_json = R"(odd\t\"\udcff.bin)";
const std::string odd_text = "odd\\t\"\xff.bin";  // as text output writes it: the tab escaped
#endif
const std::string bad_line = "Warning: left out bad.bin: header invalid (version 3)\n";
const std::string sep(1, static_cast<char>(fs::path::preferred_separator));

// REC2MP4_BINARY_DIR, or else the build tree that holds this test
// (<build>/tests/cli/test_cli_browse_test).
std::string cli_path() {
    if (const char* dir = std::getenv("REC2MP4_BINARY_DIR")) {
        return std::string(dir) + "/cli/rec2mp4-cli";
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path().parent_path() / "cli" / "rec2mp4-cli").string();
}

rec_gop gop(uint64_t pts, uint16_t stream = 257, uint32_t tag = 0, uint8_t flags = 0) {
    rec_gop g;
    g.stream_id = stream;
    g.pts = pts;
    g.duration = 999;
    g.tag = tag;
    g.flags = flags;
    g.frames = {{pts, 1, {0, 0, 0, 1, 0x65, 0x88}}};
    return g;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A record directory with two elements in b.bin (tags 5 and 0, the second
// begun by the start bit), a file of stream 258 only, a file with tab, quote
// and a byte that is not UTF-8 in its name, and a file that does not verify.
class Browse : public ::testing::Test {
  protected:
    void SetUp() override {
        use_time_zone("CST-8");  // inherited by the child
        dir = make_unique_dir("browse_test_");
        ASSERT_FALSE(dir.empty());

        rec_file_spec b;
        b.gops = {gop(t0, 257, 5), gop(t0 + 500, 258), gop(t0 + 1000),
                  gop(t0 + 5000, 257, 0, 0x04)};
        ASSERT_TRUE(write_record_file(dir / "b.bin", b));
        rec_file_spec other;
        other.index = rec_index::none;
        other.gops = {gop(t0, 258, 9)};
        ASSERT_TRUE(write_record_file(dir / "other.bin", other));
        rec_file_spec odd;
        odd.gops = {gop(t0 + 60000, 257, 7)};
        ASSERT_TRUE(write_record_file(dir / platform::text_path(odd_name), odd));
        rec_file_spec bad = odd;
        bad.ver = 3;
        ASSERT_TRUE(write_record_file(dir / "bad.bin", bad));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    peers::run_result cli(std::vector<std::string> args) {
        args.insert(args.begin(), cli_path());
        return peers::run(args, 30);
    }
    // A record file's path as the scan makes it from dir, in JSON.
    std::string json_path(const std::string& name) const {
        return json_string(dir.string() + sep + name);
    }
    fs::path dir;
};

// In byte order of the names, whatever order the directory lists them in.
// A tab in a name is escaped, so that it cannot split the columns; the
// file that does not verify is named on standard error.
TEST_F(Browse, ListPrintsOneLinePerCatalogueRow) {
    const auto r = cli({"list", dir.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, bad_line);
    const std::vector<std::string> expected = {
        "b.bin\t2021-12-08 09:58:16\t2021-12-08 09:58:22\t4",
        odd_text + "\t2021-12-08 09:59:16\t2021-12-08 09:59:17\t1",
        "other.bin\t2021-12-08 09:58:16\t2021-12-08 09:58:17\t1",
    };
    EXPECT_EQ(lines_of(r.out), expected);
}

namespace {

// The ISO members of an instant: its UTC and local (eight hours east) texts.
std::string iso(const std::string& name, const std::string& utc, const std::string& local) {
    return "\"" + name + "_utc\":\"" + utc + "Z\",\"" + name + "_local\":\"" + local + "+08:00\"";
}

// The zone and the clock offset of a listing in the machine's zone.
const std::string clock_json = R"("time_zone":"CST-8","clock_offset":"+00:00:00.000")";

}  // namespace

TEST_F(Browse, ListJsonHoldsEveryEntryWithItsElements) {
    const auto r = cli({"list", dir.string(), "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GE(r.out.size(), 4u);
    EXPECT_EQ(r.out.substr(0, 2), "[\n");
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n]\n");
    std::vector<std::string> objects = lines_of(r.out.substr(2, r.out.size() - 5));
    for (std::string& o : objects) {
        if (!o.empty() && o.back() == ',')
            o.pop_back();
    }
    const std::vector<std::string> expected = {
        R"({"file_name":"b.bin","file_path":)" + json_path("b.bin") +
            R"(,)"
            R"("total_start_pts":1638928696123,"total_end_pts":1638928702122,)"
            R"("total_start":"2021-12-08 09:58:16","total_end":"2021-12-08 09:58:22",)" +
            iso("total_start", "2021-12-08T01:58:16.123", "2021-12-08T09:58:16.123") + "," +
            iso("total_end", "2021-12-08T01:58:22.122", "2021-12-08T09:58:22.122") + "," +
            clock_json +
            R"(,"gop_count":4,"note":"",)"
            R"("elements":[{"start":1638928696123,"end":1638928698122,)"
            R"("start_text":"2021-12-08 09:58:16","end_text":"2021-12-08 09:58:18",)"
            R"("duration":"1.999","tag":5,"flags":0,)" +
            iso("start", "2021-12-08T01:58:16.123", "2021-12-08T09:58:16.123") + "," +
            iso("end", "2021-12-08T01:58:18.122", "2021-12-08T09:58:18.122") + "," + clock_json +
            R"(},)"
            R"({"start":1638928701123,"end":1638928702122,)"
            R"("start_text":"2021-12-08 09:58:21","end_text":"2021-12-08 09:58:22",)"
            R"("duration":"0.999","tag":0,"flags":4,)" +
            iso("start", "2021-12-08T01:58:21.123", "2021-12-08T09:58:21.123") + "," +
            iso("end", "2021-12-08T01:58:22.122", "2021-12-08T09:58:22.122") + "," + clock_json +
            R"(}]})",
        R"({"file_name":")" + odd_json + R"(","file_path":)" + json_path(odd_name) +
            R"(,)"
            R"("total_start_pts":1638928756123,"total_end_pts":1638928757122,)"
            R"("total_start":"2021-12-08 09:59:16","total_end":"2021-12-08 09:59:17",)" +
            iso("total_start", "2021-12-08T01:59:16.123", "2021-12-08T09:59:16.123") + "," +
            iso("total_end", "2021-12-08T01:59:17.122", "2021-12-08T09:59:17.122") + "," +
            clock_json +
            R"(,"gop_count":1,"note":"",)"
            R"("elements":[{"start":1638928756123,"end":1638928757122,)"
            R"("start_text":"2021-12-08 09:59:16","end_text":"2021-12-08 09:59:17",)"
            R"("duration":"0.999","tag":7,"flags":0,)" +
            iso("start", "2021-12-08T01:59:16.123", "2021-12-08T09:59:16.123") + "," +
            iso("end", "2021-12-08T01:59:17.122", "2021-12-08T09:59:17.122") + "," + clock_json +
            R"(}]})",
        R"({"file_name":"other.bin","file_path":)" + json_path("other.bin") +
            R"(,)"
            R"("total_start_pts":1638928696123,"total_end_pts":1638928697122,)"
            R"("total_start":"2021-12-08 09:58:16","total_end":"2021-12-08 09:58:17",)" +
            iso("total_start", "2021-12-08T01:58:16.123", "2021-12-08T09:58:16.123") + "," +
            iso("total_end", "2021-12-08T01:58:17.122", "2021-12-08T09:58:17.122") + "," +
            clock_json +
            R"(,"gop_count":1,"note":"",)"
            R"("elements":[]})",
    };
    EXPECT_EQ(objects, expected);
}

TEST_F(Browse, ElementsPrintsTheTimeElementColumns) {
    auto r = cli({"elements", dir.string(), "b.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "2021-12-08 09:58:16\t2021-12-08 09:58:18\t1.999\t5\n"
              "2021-12-08 09:58:21\t2021-12-08 09:58:22\t0.999\t0\n");

    r = cli({"elements", dir.string(), odd_name, "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"([{"start":1638928756123,"end":1638928757122,)"
                     R"("start_text":"2021-12-08 09:59:16","end_text":"2021-12-08 09:59:17",)"
                     R"("duration":"0.999","tag":7,"flags":0,)" +
                         iso("start", "2021-12-08T01:59:16.123", "2021-12-08T09:59:16.123") + "," +
                         iso("end", "2021-12-08T01:59:17.122", "2021-12-08T09:59:17.122") + "," +
                         clock_json + "}]\n");

    // A catalogued file without stream 257 has no elements.
    r = cli({"elements", dir.string() + "/", "other.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = cli({"elements", dir.string(), "other.bin", "--json"});
    EXPECT_EQ(r.out, "[]\n");
}

// elements looks at the named file alone: the damaged file beside it is
// not loaded (no warning names it), while list names it; a name that is
// no entry of the directory (one that climbs out of it included) is not
// found, a directory named like a record file is left out.
TEST_F(Browse, ElementsLoadsOnlyTheNamedFile) {
    fs::create_directory(dir / "sub.bin");
    fs::create_directory(dir / "inner");
    ASSERT_TRUE(fs::copy_file(dir / "b.bin", dir / "inner" / "c.bin"));
    const std::string bad_warning = "Warning: left out bad.bin: header invalid (version 3)\n";
    struct row {
        std::string name;
        int code;
        std::string err;
    } rows[] = {
        {"b.bin", 0, ""},
        {"bad.bin", 1, bad_warning + "Error: bad.bin failed to load: header invalid (version 3)\n"},
        {"sub.bin", 1,
         "Warning: left out sub.bin: not a regular file\n"
         "Error: sub.bin failed to load: not a regular file\n"},
        {"inner/c.bin", 1, "Error: no record file named inner/c.bin in the catalogue\n"},
        {"../" + dir.filename().string() + "/b.bin", 1, ""},
        {"b.bin.", 1, "Error: no record file named b.bin. in the catalogue\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto res = cli({"elements", dir.string(), r.name});
        EXPECT_EQ(res.exit_code, r.code);
        if (!r.err.empty()) {
            EXPECT_EQ(res.err, r.err);
        }
        EXPECT_EQ(res.err.find("left out bad.bin") != std::string::npos, r.name == "bad.bin");
    }
    EXPECT_NE(cli({"list", dir.string()}).err.find(bad_warning), std::string::npos);
}

TEST_F(Browse, EmptyDirectoryListsNothing) {
    const fs::path empty = dir / "empty";
    fs::create_directory(empty);
    auto r = cli({"list", empty.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    r = cli({"list", empty.string(), "--json"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[]\n");
}

// Failures print nothing on standard output and one "Error: " line on
// standard error.
TEST_F(Browse, FailuresExitWithTheirCodes) {
    std::ofstream(dir / "plain") << "x";
    const std::string d = dir.string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string error;  // the error line, when the case names it
    };
    const Case cases[] = {
        {{}, 2, ""},
        {{"frobnicate"}, 2, "Error: unknown command 'frobnicate'; see --help\n"},
        {{"lsit", d}, 2, "Error: unknown command 'lsit' (did you mean 'list'?); see --help\n"},
        {{"exprot", d}, 2, "Error: unknown command 'exprot' (did you mean 'export'?); see --help\n"},
        {{"export_all"}, 2,
         "Error: unknown command 'export_all' (did you mean 'export-all'?); see --help\n"},
        {{"list"}, 2, ""},
        {{"list", d + "/missing"}, 2, ""},
        {{"list", d + "/plain"}, 2, ""},
        {{"list", d, "--bogus"}, 2, ""},
        {{"list", d, "extra"}, 2, ""},
        {{"elements", d}, 2, ""},
        {{"elements", d + "/missing", "b.bin"}, 2, ""},
        {{"elements", d, "nope.bin"}, 1, "Error: no record file named nope.bin in the catalogue\n"},
        // On disk but not in the catalogue: the reason, not "no such file".
        {{"elements", d, "bad.bin"},
         1,
         "Error: bad.bin failed to load: header invalid (version 3)\n"},
        {{"elements", d, "B.bin"}, 1, ""},  // names compare case-sensitively
        // A line break in a quoted name still gives one line.
        {{"list", d + "/new\nline"}, 2, "Error: not an existing directory: " + d + "/new\\nline\n"},
        {{"elements", d, "no\nsuch.bin"}, 1, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += " " + a;
        SCOPED_TRACE(joined);
        const auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, "");
        // Once the directory has loaded, its left-out file comes first.
        std::string error = r.err;
        if (error.rfind(bad_line, 0) == 0)
            error = error.substr(bad_line.size());
        EXPECT_EQ(error.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST_F(Browse, HelpAndVersionGoToStandardOutput) {
    const std::vector<std::vector<std::string>> helps = {
        {"-h"}, {"--help"}, {"list", "-h"}, {"elements", "--help"}};
    for (const auto& args : helps) {
        SCOPED_TRACE(args.back());
        const auto r = cli(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(args.size() == 1 ? "elements" : "DIR"), std::string::npos) << r.out;
    }
    const auto r = cli({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "rec2mp4-cli " REC2MP4_VERSION "\n");
    // The top-level help ends with the exit codes.
    const std::string help = cli({"--help"}).out;
    for (const char* code : {"Exit codes:", "  0 ", "  1 ", "  2 ", "  3 ", "  130 "})
        EXPECT_NE(help.find(code), std::string::npos) << code;
}

// A directory without record files whose subfolders hold some says where
// they are; the listing stays empty.
TEST_F(Browse, EmptyDirectoryNamesTheSubfoldersWithRecordFiles) {
    const fs::path top = dir / "top";
    for (const char* cam : {"cam2", "cam1"}) {
        fs::create_directories(top / cam);
        fs::copy_file(dir / "b.bin", top / cam / "b.bin");
    }
    fs::create_directories(top / "notes");
    const auto r = cli({"list", top.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning: no record files in " + top.string() +
                         "; its subfolders hold some: cam1, cam2\n");
}

// The catalogue's log lines go to standard error with -v and nowhere
// without it; standard output holds the rows alone either way.
TEST_F(Browse, VerboseRoutesLogLinesToStandardError) {
    const auto quiet = cli({"list", dir.string()});
    for (const char* flag : {"-v", "--verbose"}) {
        const auto loud = cli({"list", dir.string(), flag});
        EXPECT_EQ(loud.exit_code, 0);
        EXPECT_EQ(loud.out, quiet.out);
        // The log text ends without a line break; on the console it gets one.
        EXPECT_NE(loud.err.find("file_storage verify_file, header ver[3] failed, file_path[" +
                                dir.string() + sep + "bad.bin]\n"),
                  std::string::npos)
            << loud.err;
        EXPECT_NE(loud.err.find(bad_line), std::string::npos) << loud.err;
    }
    EXPECT_EQ(quiet.err, bad_line);
    EXPECT_EQ(quiet.out.find("file_storage"), std::string::npos);
}

}  // namespace
