// Faults a new user meets, end to end through rec2mp4-cli: outputs that
// name record files, signals during an export, damaged and shrinking record
// files, files the catalogue leaves out, outputs that cannot be written.
// Every case checks that the record files are byte for byte what they were,
// runs within a time limit, and has the MP4 it leaves judged by the peers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "storage/record_format.h"
#include "tests/support/peers.h"

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

// FNV-1a of a file's bytes.
uint64_t content_hash(const fs::path& path) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : read_text(path)) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// What each entry of a directory holds: a link's target, a file's hash.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> s;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        s[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                                 : std::to_string(content_hash(e.path()));
    }
    return s;
}

// The value text of a key in a one-line JSON object with flat values.
std::string json_field(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos)
        return "";
    const size_t from = at + tag.size();
    if (line[from] == '"')
        return line.substr(from + 1, line.find('"', from + 1) - from - 1);
    return line.substr(from, line.find_first_of(",}", from) - from);
}

testing::AssertionResult plays(const fs::path& mp4, size_t video_packets) {
    const peers::probe_result p = peers::ffprobe_file(mp4);
    if (!p.ok)
        return testing::AssertionFailure() << p.error;
    if (!p.find("video") || p.find("video")->packets.size() != video_packets) {
        return testing::AssertionFailure()
               << "video packets: " << (p.find("video") ? p.find("video")->packets.size() : 0)
               << ", expected " << video_packets;
    }
    for (const auto& check : {peers::ffmpeg_decodes_cleanly(mp4), peers::gst_qtdemux_ok(mp4),
                              peers::mediainfo_ok(mp4)}) {
        if (!check)
            return check;
    }
    return testing::AssertionSuccess();
}

// Every entry of a directory whose name ends in ".part".
std::vector<std::string> parts_in(const fs::path& dir) {
    std::vector<std::string> parts;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            parts.push_back(name);
    }
    return parts;
}

// Runs the CLI with -v and its standard error into a one-page pipe that is
// read only until `marker` (a log text of the export itself) shows up.
// From then on the CLI blocks on its log lines within a few dozen record
// files, so it is still exporting, whatever the machine's speed, when
// `act` runs; then standard error is drained and the CLI waited for.
peers::run_result run_held(const std::vector<std::string>& args, const fs::path& stdout_path,
                           const std::string& marker, const std::function<void(pid_t)>& act) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(60);
    peers::run_result r;
    int err_pipe[2];
    if (pipe(err_pipe) != 0)
        return r;
    fcntl(err_pipe[1], F_SETPIPE_SZ, 4096);
    const std::string cli = cli_path();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        std::vector<char*> argv = {const_cast<char*>(cli.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(cli.c_str(), argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    const auto read_some = [&](bool until_marker) {
        char buf[65536];
        while (clock::now() < deadline &&
               !(until_marker && r.err.find(marker) != std::string::npos)) {
            pollfd p = {err_pipe[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(err_pipe[0], buf, sizeof buf);
            if (n <= 0)
                return;
            r.err.append(buf, static_cast<size_t>(n));
        }
    };
    read_some(true);
    if (r.err.find(marker) != std::string::npos)
        act(pid);
    read_some(false);
    close(err_pipe[0]);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && clock::now() < deadline)
        usleep(10000);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.timed_out = true;
    } else if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    }
    r.out = read_text(stdout_path);
    return r;
}

using cli_faults = cli_records;

constexpr const char* export_marker = "local file read complete";

// Outputs that name a record file: refused before anything is opened.
TEST_F(cli_faults, an_output_never_lands_on_a_record_file) {
    make("rec", 0);
    fs::create_symlink(records / "rec_000.bin", dir / "out" / "link.mp4");
    // export-all names its output after the file's start.
    fs::create_directories(dir / "all");
    fs::create_symlink(records / "rec_000.bin", dir / "all" / "20211208_095816_000.mp4");
    const std::string refused = "Error: out file is a record file\n";
    const std::string r = records.string();
    struct row {
        const char* name;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"the record file itself",
         {"export", r, "--start", start_text, "--end", "2021-12-08 09:58:20", "--out",
          (records / "rec_000.bin").string()}},
        {"a link to it",
         {"export", r, "--start", start_text, "--end", "2021-12-08 09:58:20", "--out",
          (dir / "out" / "link.mp4").string()}},
        {"export-all onto a link", {"export-all", r, (dir / "all").string()}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(records);
        const auto out_before = snapshot(dir / "out");
        const peers::run_result res = cli(c.args);
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_EQ(res.err, refused);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(snapshot(records), before);
        EXPECT_EQ(snapshot(dir / "out"), out_before);
        EXPECT_TRUE(parts_in(dir / "all").empty());
    }
}

// SIGINT, SIGTERM and SIGHUP in the middle of a long export: the running
// job's MP4 holds what was written, under its final name, and plays.
TEST_F(cli_faults, a_stop_signal_leaves_a_playable_mp4) {
    REC2MP4_NEED_PEERS();
    // 200 files of two 1 s GOPs: far more log text than the pipe holds.
    const std::vector<made_file> files = make("rec", 0, [](maker_options& o) {
        o.repeat = 100;
        o.gops_per_file = 2;
        o.index = rec_index::none;
    });
    ASSERT_EQ(files.size(), 200u);
    const int total_frames = 100 * 100;
    struct row {
        int signo;
        int exit_code;
    };
    for (const row& c : {row{SIGINT, 130}, row{SIGTERM, 143}, row{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(c.signo));
        const fs::path out = dir / "out" / (std::to_string(c.signo) + ".mp4");
        const auto before = snapshot(records);
        const peers::run_result res =
            run_held({"export", records.string(), "--start", start_text, "--end",
                      "2021-12-08 10:05:00", "--out", out.string(), "--json", "-v"},
                     dir / "stdout.txt", export_marker, [&](pid_t pid) { kill(pid, c.signo); });
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.exit_code, c.exit_code);
        const std::vector<std::string> lines = lines_of(res.out);
        ASSERT_EQ(lines.size(), 1u) << res.out;
        EXPECT_EQ(json_field(lines[0], "out_path"), out.string());
        EXPECT_EQ(json_field(lines[0], "deleted"), "false");
        const int frames = std::stoi(json_field(lines[0], "video_frames"));
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, total_frames) << "stopped before the end";
        EXPECT_TRUE(plays(out, static_cast<size_t>(frames)));
        EXPECT_TRUE(parts_in(dir / "out").empty());
        EXPECT_EQ(snapshot(records), before);
    }
}

// Damage that costs GOPs is reported: the MP4 is kept and plays, the line
// and the JSON say how many GOPs were left out, and the exit code is 3.
TEST_F(cli_faults, skipped_damage_is_reported) {
    REC2MP4_NEED_PEERS();
    // A frame running past its GOP: the first frame of GOP 1 (version 2,
    // no index: GOPs from 512, each a 26-byte header and its frames) claims
    // more bytes than the GOP holds.
    const std::vector<made_file> small =
        make("rec", 0, [](maker_options& o) { o.index = rec_index::none; });
    ASSERT_EQ(small.size(), 1u);
    {
        std::string bytes = read_text(small[0].path);
        const rec_gop& g0 = small[0].spec.gops[0];
        size_t gop1 = 512 + 26;
        for (const rec_frame& f : g0.frames)
            gop1 += frame_header_size + f.payload.size();
        const size_t payload_len_at = gop1 + 26 + 12;
        for (int i = 0; i < 4; ++i)
            bytes[payload_len_at + i] = static_cast<char>(i == 3 ? 0x7F : 0xF0);
        std::ofstream(small[0].path, std::ios::binary) << bytes;
    }
    const auto before = snapshot(records);
    const fs::path out = dir / "out" / "frame.mp4";
    const peers::run_result res = cli({"export", records.string(), "--start", start_text, "--end",
                                       "2021-12-08 09:58:20", "--out", out.string(), "--json"});
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.exit_code, 3) << res.err;
    ASSERT_EQ(lines_of(res.out).size(), 1u);
    EXPECT_EQ(json_field(res.out, "description"), "1 damaged GOP skipped");
    EXPECT_EQ(json_field(res.out, "skipped_gops"), "1");
    EXPECT_EQ(json_field(res.out, "video_frames"), "75");
    EXPECT_EQ(res.err, "Warning: " + out.string() + ": 1 damaged GOP skipped\n");
    EXPECT_TRUE(plays(out, 75));
    EXPECT_EQ(snapshot(records), before);
}

// A record file cut shorter while the export runs (a recorder's file that
// is still open, without a final length): its GOPs past the cut are
// counted, the rest plays.
TEST_F(cli_faults, a_file_cut_shorter_while_exported_is_reported) {
    REC2MP4_NEED_PEERS();
    const std::vector<made_file> files = make("rec", 0, [](maker_options& o) {
        o.repeat = 100;
        o.gops_per_file = 2;
        o.index = rec_index::none;
        o.finished = false;
    });
    ASSERT_EQ(files.size(), 200u);
    // The cut lands in the last file, which the held export cannot have
    // reached: its second GOP goes.
    const made_file& last = files.back();
    const size_t second_gop = 512 + 26 + encode_frames(last.spec.gops[0].frames).size();
    const fs::path out = dir / "out" / "cut.mp4";
    std::map<std::string, std::string> after_cut;
    const peers::run_result res =
        run_held({"export", records.string(), "--start", start_text, "--end", "2021-12-08 10:05:00",
                  "--out", out.string(), "--json", "-v"},
                 dir / "stdout.txt", export_marker, [&](pid_t) {
                     fs::resize_file(last.path, second_gop + 100);
                     after_cut = snapshot(records);
                 });
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.exit_code, 3);
    const int lost = static_cast<int>(last.spec.gops[1].frames.size()) -
                     static_cast<int>(std::count_if(
                         last.spec.gops[1].frames.begin(), last.spec.gops[1].frames.end(),
                         [](const rec_frame& f) { return f.type == 4; }));
    EXPECT_EQ(json_field(res.out, "skipped_gops"), "1");
    EXPECT_EQ(json_field(res.out, "description"), "1 damaged GOP skipped");
    EXPECT_EQ(json_field(res.out, "video_frames"), std::to_string(100 * 100 - lost));
    EXPECT_NE(res.err.find("Warning: " + out.string() + ": 1 damaged GOP skipped\n"),
              std::string::npos);
    EXPECT_TRUE(plays(out, static_cast<size_t>(100 * 100 - lost)));
    EXPECT_EQ(snapshot(records), after_cut);
}

// The files the catalogue leaves out are named with their reason, with and
// without -v; elements says that a file failed to load; every log line
// ends its own line.
TEST_F(cli_faults, left_out_files_are_named) {
    make("rec", 0);
    std::string header_bad = read_text(records / "rec_000.bin");
    header_bad[4] = 9;  // version
    std::ofstream(records / "version.bin", std::ios::binary) << header_bad;
    std::ofstream(records / "short.bin", std::ios::binary) << header_bad.substr(0, 100);
    std::string index_bad = read_text(records / "rec_000.bin");
    index_bad[21] = 0x7F;  // gop_num: zero entries of the reserved area count
    index_bad[22] = 0x00;
    std::ofstream(records / "index.bin", std::ios::binary) << index_bad;
    fs::create_directories(records / "dir.bin");
    const std::map<std::string, std::string> lines = {
        {"version.bin", "Warning: left out version.bin: header invalid (version 9)"},
        {"short.bin", "Warning: left out short.bin: header cut short (100 of 512 bytes)"},
        {"index.bin", "Warning: left out index.bin: index invalid (GOP times out of order)"},
        {"dir.bin", "Warning: left out dir.bin: not a regular file"},
    };
    const auto before = snapshot(records);
    for (const char* verbose : {"", "-v"}) {
        SCOPED_TRACE(verbose);
        std::vector<std::string> args = {"list", records.string()};
        if (*verbose)
            args.push_back(verbose);
        const peers::run_result res = cli(args);
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_EQ(lines_of(res.out).size(), 1u);
        size_t warnings = 0;
        for (const std::string& line : lines_of(res.err)) {
            if (line.rfind("Warning: ", 0) == 0) {
                ++warnings;
                const std::string name = line.substr(18, line.find(':', 18) - 18);
                EXPECT_EQ(line, lines.at(name));
            } else {
                EXPECT_TRUE(*verbose) << line;
                // One log text per line: none runs into the next.
                const size_t first = line.find("file_storage ");
                EXPECT_EQ(line.find("file_storage ", first + 1), std::string::npos) << line;
            }
        }
        EXPECT_EQ(warnings, lines.size()) << res.err;
    }
    const peers::run_result res = cli({"elements", records.string(), "version.bin"});
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_NE(res.err.find("Error: version.bin failed to load: header invalid (version 9)\n"),
              std::string::npos)
        << res.err;
    EXPECT_EQ(snapshot(records), before);
}

// Jobs that fail say why, with the system's text beside the number, on
// standard error too; a job without video leaves a file that stood at its
// path as it was.
TEST_F(cli_faults, failed_jobs_say_why_and_touch_nothing) {
    REC2MP4_NEED_PEERS();
    make("rec", 0);
    const fs::path missing = dir / "missing" / "x.mp4";
    const fs::path taken = dir / "out" / "taken.mp4";
    fs::create_directories(taken / "keep");
    const fs::path old = dir / "out" / "old.mp4";
    std::ofstream(old) << "an older file";
    const fs::path replaced = dir / "out" / "replaced.mp4";
    std::ofstream(replaced) << "an older file";
    struct row {
        const char* name;
        fs::path out;
        std::string start;
        int exit_code;
        std::string description;
        int frames;  // of the MP4 under out; 0: none made
    };
    const row rows[] = {
        {"missing directory", missing, start_text, 1,
         "Error: open out file[" + missing.string() + "] failed 2 (No such file or directory)", 0},
        {"a directory", taken, start_text, 1,
         "Error: open out file[" + taken.string() + "] failed 21 (Is a directory)", 0},
        {"no video over an older file", old, "2021-12-08 09:59:00", 1, "no media data", 0},
        {"video over an older file", replaced, start_text, 0, "", 100},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(records);
        const auto out_before = snapshot(dir / "out");
        const peers::run_result res = cli({"export", records.string(), "--start", c.start, "--end",
                                           "2021-12-08 09:59:20", "--out", c.out.string()});
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.exit_code, c.exit_code);
        EXPECT_EQ(res.out, c.out.string() + "\t" + (c.frames ? "100%" : "00%") + "\t" +
                               c.description + "\n");
        if (c.exit_code != 0) {
            const std::string reason = c.description.rfind("Error: ", 0) == 0
                                           ? c.description
                                           : "Error: " + c.out.string() + ": " + c.description;
            EXPECT_EQ(res.err, reason + "\n");
        } else {
            EXPECT_EQ(res.err, "");
        }
        if (c.frames) {
            EXPECT_TRUE(plays(c.out, static_cast<size_t>(c.frames)));
        } else {
            EXPECT_EQ(snapshot(dir / "out"), out_before);
        }
        EXPECT_TRUE(parts_in(dir / "out").empty());
        EXPECT_EQ(snapshot(records), before);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
