// The Windows build of rec2mp4-cli against the Linux build, on the same
// record directories: those of the end-to-end export tests, their camera
// streams, and one whose path, record file names and output names hold
// Chinese and accented Latin.
// `list --json` prints the same text and `export-all` and `export` the same
// result lines and the same MP4 files (apart from the creation time each
// writes into them), once the directory prefixes are set aside. The Linux
// build runs through the peer bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "tests/support/box_walker.h"
#include "tests/support/peers.h"
#include "tests/support/time_zone.h"
#include "tests/export/e2e_records.h"
#include "tools/record_writer/record_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string unicode_dir = "\xe5\xbd\x95\xe5\x83\x8f \xc3\xa9";      // 录像 é
const std::string unicode_name = "\xe9\x80\x9a\xe9\x81\x93 caf\xc3\xa9";  // 通道 café
const std::string unicode_out = "\xe7\x89\x87\xe6\xae\xb5 \xc3\xbc.mp4";  // 片段 ü.mp4

std::string windows_cli() {
    const char* dir = std::getenv("REC2MP4_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/cli/rec2mp4-cli";
}

std::string linux_cli() {
    const char* dir = std::getenv("REC2MP4_LINUX_BUILD");
    return dir && *dir ? std::string(dir) + "/cli/rec2mp4-cli" : std::string();
}

// Each occurrence of from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The JSON text of a path prefix, without the quotes.
std::string json_inner(const std::string& text) {
    const std::string quoted = json_string(text);
    return quoted.substr(1, quoted.size() - 2);
}

// The file's bytes with the creation and modification times of mvhd, tkhd
// and mdhd set to zero.
std::vector<uint8_t> without_times(const fs::path& mp4) {
    std::vector<uint8_t> bytes;
    if (!boxes::load(mp4, bytes))
        return bytes;
    std::vector<std::string> paths = {"moov/mvhd"};
    for (int t = 0; boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]").found(); ++t) {
        paths.push_back("moov/trak[" + std::to_string(t) + "]/tkhd");
        paths.push_back("moov/trak[" + std::to_string(t) + "]/mdia/mdhd");
    }
    for (const std::string& p : paths) {
        const boxes::box b = boxes::find(bytes, p);
        if (!b.found() || b.payload() + 4 > b.end())
            continue;
        const uint64_t field = bytes[b.payload()] == 1 ? 8 : 4;
        for (uint64_t i = b.payload() + 4; i < b.payload() + 4 + 2 * field && i < b.end(); ++i)
            bytes[i] = 0;
    }
    return bytes;
}

class cross_build : public testing::Test {
  protected:
    void SetUp() override {
        if (linux_cli().empty())
            GTEST_SKIP() << "no Linux build to compare with (REC2MP4_LINUX_BUILD)";
        REC2MP4_NEED_PEERS();
        use_time_zone("CST-8");  // inherited by the Windows build; the Linux one gets TZ below
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const char* build = std::getenv("REC2MP4_BINARY_DIR");
        root = fs::path(build ? build : ".") / "scratch" / "cross_build" / info->name();
        fs::remove_all(root);
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(root);  // kept for a look when it failed
    }

    // One argument: a text, or a path that each build gets in its own form.
    struct arg {
        arg(const char* t) : text(t) {}
        arg(std::string t) : text(std::move(t)) {}
        arg(fs::path p) : path(std::move(p)), is_path(true) {}
        std::string text;
        fs::path path;
        bool is_path = false;
    };

    // The command run by one build, every path below root in its output
    // written as ROOT/... with forward slashes.
    peers::run_result run_windows(const std::vector<arg>& args) {
        std::vector<std::string> argv = {windows_cli()};
        for (const arg& a : args) {
            argv.push_back(a.is_path ? platform::path_text(a.path) : a.text);
        }
        peers::run_result r = peers::run(argv, 120);
        // Windows joins names with a backslash, which JSON doubles.
        r.out = replaced(r.out, json_inner(platform::path_text(root)), "ROOT");
        r.out = replaced(replaced(r.out, "\\\\", "/"), "\\", "/");
        return r;
    }
    peers::run_result run_linux(const std::vector<arg>& args) {
        std::vector<std::string> argv = {"env", "TZ=CST-8", linux_cli()};
        for (const arg& a : args) {
            argv.push_back(a.is_path ? peers::peer_path(a.path) : a.text);
        }
        peers::run_result r = peers::run_peer(argv, 120);
        r.out = replaced(r.out, peers::peer_path(root), "ROOT");
        return r;
    }

    // The same command with each build's own output directory (out_windows,
    // out_linux below root), both shown as OUT.
    void expect_same_export(std::vector<arg> args, const std::string& out_name = "") {
        const fs::path out_w = root / "out_windows";
        const fs::path out_l = root / "out_linux";
        fs::create_directories(out_w);
        fs::create_directories(out_l);
        std::vector<arg> w = args, l = args;
        w.push_back(out_name.empty() ? out_w : out_w / platform::text_path(out_name));
        l.push_back(out_name.empty() ? out_l : out_l / platform::text_path(out_name));
        const peers::run_result rw = run_windows(w);
        const peers::run_result rl = run_linux(l);
        EXPECT_EQ(rw.exit_code, rl.exit_code) << rw.err << rl.err;
        EXPECT_EQ(replaced(rw.out, "ROOT/out_windows", "OUT"),
                  replaced(rl.out, "ROOT/out_linux", "OUT"));
        expect_same_files(out_w, out_l);
    }

    // list --json and export-all.
    void compare_on(const fs::path& records) {
        const peers::run_result w = run_windows({"list", records, "--json"});
        const peers::run_result l = run_linux({"list", records, "--json"});
        ASSERT_EQ(w.exit_code, 0) << w.err;
        ASSERT_EQ(l.exit_code, 0) << l.err;
        EXPECT_EQ(w.out, l.out);
        expect_same_export({"export-all", "--json", records});
    }

    // The sources written into name/records below root, compared there.
    void compare_in(const std::string& name, const std::vector<maker_options>& sources) {
        const fs::path top = root;
        root = top / name;
        const fs::path records = root / "records";
        std::vector<made_file> files;
        std::string error;
        ASSERT_TRUE(e2e::plan_record_dir(sources, records, files, error)) << error;
        fs::create_directories(records);
        for (const made_file& f : files)
            ASSERT_TRUE(write_record_file(f.path, f.spec));
        compare_on(records);
        root = top;
    }

    // The same names in both directories, and the same MP4 files but for
    // their creation times.
    void expect_same_files(const fs::path& a, const fs::path& b) {
        const auto names_in = [](const fs::path& dir) {
            std::vector<fs::path> names;
            for (const fs::directory_entry& e : fs::directory_iterator(dir))
                names.push_back(e.path().filename());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<fs::path> names = names_in(a);
        EXPECT_EQ(names, names_in(b));
        for (const fs::path& name : names) {
            SCOPED_TRACE(platform::path_text(name));
            EXPECT_TRUE(without_times(a / name) == without_times(b / name))
                << "the two builds wrote different files";
        }
    }

    fs::path root;
};

}  // namespace

TEST_F(cross_build, agree_on_the_end_to_end_record_directories) {
    for (const e2e::record_dir_spec& spec : e2e::record_dirs()) {
        SCOPED_TRACE(spec.name);
        compare_in(spec.name, spec.sources);
    }
}

// The streams as cameras record them, each a directory of its own.
TEST_F(cross_build, agree_on_camera_footage) {
    for (const char* stream :
         {"h264_aud.h264", "h265_aud.h265", "h264_interlaced.h264", "h264_444.h264",
          "h264_422_10.h264", "h265_main10.h265", "h265_2160p.h265"}) {
        SCOPED_TRACE(stream);
        compare_in(stream, {e2e::source(stream, 0, false)});
    }
}

TEST_F(cross_build, agree_on_unicode_paths_and_names) {
    const fs::path records = root / platform::text_path(unicode_dir);
    maker_options o = e2e::source("h264_high.h264", 0);
    o.out_dir = records;
    o.name = unicode_name;
    o.repeat = 2;
    o.gops_per_file = 4;
    std::vector<made_file> files;
    std::string error;
    ASSERT_TRUE(make_records(o, files, error)) << error;
    ASSERT_EQ(files.size(), 2u);
    compare_on(records);

    const peers::run_result list = run_windows({"list", records});
    EXPECT_NE(list.out.find(unicode_name + "_000.bin\t2021-12-08 09:58:16"), std::string::npos)
        << list.out;
    fs::remove_all(root / "out_windows");
    fs::remove_all(root / "out_linux");
    expect_same_export({"export", records, "--start", "2021-12-08 09:58:17", "--end",
                        "2021-12-08 09:58:22", "--json", "--out"},
                       unicode_out);
    const peers::probe_result p =
        peers::ffprobe_file(root / "out_windows" / platform::text_path(unicode_out));
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_NE(p.find("video"), nullptr);
    // The pictures from 17 s to 22 s, both included.
    EXPECT_EQ(p.find("video")->packets.size(), 126u);
}

// A manifest signed by one build verifies in the other, and in openssl:
// CNG's signatures and libcrypto's are the same DER of the same key.
TEST_F(cross_build, signatures_verify_in_the_other_build) {
    if (!peers::peer_on_path("openssl"))
        GTEST_SKIP() << "openssl missing";
    const fs::path records = root / "records";
    maker_options o = e2e::source("h264_high.h264", 0);
    o.out_dir = records;
    o.name = "rec";
    std::vector<made_file> files;
    std::string error;
    ASSERT_TRUE(make_records(o, files, error)) << error;
    const fs::path keys = root / "keys";
    fs::create_directories(keys);
    const auto openssl = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return peers::run_peer(argv);
    };
    ASSERT_EQ(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                       peers::peer_path(keys / "key.pem")})
                  .exit_code,
              0);
    ASSERT_EQ(openssl({"pkey", "-in", peers::peer_path(keys / "key.pem"), "-pubout", "-out",
                       peers::peer_path(keys / "pub.pem")})
                  .exit_code,
              0);
    struct side {
        const char* name;
        bool windows_signs;
    };
    for (const side s : {side{"signed on Windows", true}, side{"signed on Linux", false}}) {
        SCOPED_TRACE(s.name);
        const fs::path out = root / (s.windows_signs ? "by_windows.mp4" : "by_linux.mp4");
        const std::vector<arg> export_args = {
            "export", records, "--start", "2021-12-08 09:58:17", "--end", "2021-12-08 09:58:19",
            "--out",  out,     "--sign",  keys / "key.pem"};
        const peers::run_result made =
            s.windows_signs ? run_windows(export_args) : run_linux(export_args);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const fs::path json = out.string() + ".json";
        const std::vector<arg> verify_args = {"verify", json, "--pubkey", keys / "pub.pem"};
        const peers::run_result checked =
            s.windows_signs ? run_linux(verify_args) : run_windows(verify_args);
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out.substr(0, 3), "ok\t") << checked.out;
        const peers::run_result theirs =
            openssl({"dgst", "-sha256", "-verify", peers::peer_path(keys / "pub.pem"), "-signature",
                     peers::peer_path(json.string() + ".sig"), peers::peer_path(json)});
        EXPECT_EQ(theirs.out, "Verified OK\n") << theirs.err;
    }
}
