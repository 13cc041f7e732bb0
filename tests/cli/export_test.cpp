// rec2mp4-cli export and export-all, run as a child process on record
// directories made by the maker: result lines, JSON, exit codes, name
// clashes, validation messages, Ctrl-C, and the evidence exports with
// verify.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "common/json.h"
#include "common/platform.h"
#include "tests/support/annexb_edit.h"
#include "tests/support/peers.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"
#include "tools/maker/record_maker.h"

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

using cli_export = cli_records;

// The k-th part's name of a job named job: "_001" before its extension.
fs::path part_path(const fs::path& job, std::size_t k) {
    char number[8];
    std::snprintf(number, sizeof number, "_%03u", static_cast<unsigned>(k));
    return job.parent_path() / (job.stem().string() + number + job.extension().string());
}

// 24 s of H.265 in open GOPs (B-frames, CRA key frames whose leading
// pictures reference the GOP before) with AAC, a GOP a second, into
// records/NAME_000.bin of dir.
void make_open_gop_records(const fs::path& dir, const std::string& name) {
    maker_options o = recording(dir, name, base);
    o.video = media("h265_open_gop.h265");
    o.codec = es_codec::h265;
    o.repeat = 6;
    std::vector<made_file> files;
    std::string error;
    EXPECT_TRUE(make_records(o, files, error)) << error;
}

}  // namespace

TEST_F(cli_export, exports_a_range_and_prints_its_row) {
    REC2MP4_NEED_PEERS();
    make("rec", 0);
    const std::string out = (dir / "out" / "range").string();  // no extension added
    const peers::run_result r = cli({"export", records.string(), "--start", start_text, "--end",
                                     "2021-12-08 09:58:20", "--out", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, out + "\t100%\t\n");
    EXPECT_EQ(r.err, "") << "no log lines without -v, no progress without a terminal";
    const peers::probe_result p = peers::ffprobe_file(out);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_NE(p.find("video"), nullptr);
    EXPECT_EQ(p.find("video")->packets.size(), 100u);
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(out));
}

// A gap between two recordings is closed to 100 ms and said so on the
// job's line; --keep-gaps keeps it in real time instead, the last picture
// before it held for its length, and says nothing of it. A gap longer than
// a sample can last (about 49.7 days) cannot be held: it is closed and said
// so, with --keep-gaps too, never a picture's length wrapped around.
TEST_F(cli_export, gaps_closed_or_kept) {
    REC2MP4_NEED_PEERS();
    make("rec_a", 0);
    make("rec_b", 24000);                    // 20 s after the first recording's 4 s
    make("rec_c", 50 * 86400000LL + 48000);  // 50 days and 20 s after the second
    const std::string near_end = "2021-12-08 09:58:44";
    const std::string far_end = "2022-01-27 09:59:08";
    struct row {
        const char* name;
        std::vector<std::string> flags;
        std::string end;
        std::string description;
        int64_t duration_ms;  // as ffprobe reads it, about
        size_t packets;
    };
    const row rows[] = {
        {"closed", {}, near_end, "1 gap of 20.0 s closed at 09:58:19", 8100, 200},
        {"kept", {"--keep-gaps"}, near_end, "", 28000, 200},
        {"kept, one too long to hold",
         {"--keep-gaps"},
         far_end,
         "1 gap of 4320020.0 s closed at 09:58:43",
         32100,
         300},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string out = (dir / "out" / ("gaps" + std::to_string(++n) + ".mp4")).string();
        std::vector<std::string> args = {"export", records.string(), "--start", start_text, "--end",
                                         r.end,    "--out",          out};
        args.insert(args.end(), r.flags.begin(), r.flags.end());
        const peers::run_result res = cli(args);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.out, out + "\t100%\t" + r.description + "\n");
        const peers::probe_result p = peers::ffprobe_file(out);
        ASSERT_TRUE(p.ok) << p.error;
        ASSERT_NE(p.find("video"), nullptr);
        EXPECT_EQ(p.find("video")->packets.size(), r.packets);
        EXPECT_NEAR(static_cast<double>(p.duration_ms), static_cast<double>(r.duration_ms), 100.0);
        EXPECT_NEAR(static_cast<double>(p.find("video")->packets.back().pts_ms),
                    static_cast<double>(r.duration_ms - 40), 100.0)
            << "the last picture shows at the movie's end";
        EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(out));
    }
}

TEST_F(cli_export, json_lines_and_log_lines) {
    make("rec", 0);
    const std::string out = (dir / "out" / "a.mp4").string();
    const std::string gap = (dir / "out" / "gap.mp4").string();
    const std::string taken = (dir / "out" / "taken").string();
    fs::create_directories(taken);
    struct row {
        std::string start;
        std::string end;
        std::string out;
        int exit_code;
        bool kept;  // out exists afterwards
        std::string line;
    };
    // The whole recording: 100 pictures from 09:58:16, the last shown to
    // 09:58:20, in one stretch; the audio up to 09:58:20 (its last frame
    // begins after it).
    const std::string whole_span = instant_json("start", 1638928696000) + "," +
                                   instant_json("end", 1638928700000) + ",\"length_ms\":4000";
    const std::string whole_range = "\"requested\":{" + whole_span + "},\"presented\":{" +
                                    whole_span + ",\"stretches\":[{" + whole_span +
                                    ",\"begins\":\"range start\"}],\"gaps\":[]}," + clock_json;
    const std::string late_range = "\"requested\":{" + instant_json("start", 1638928740000) + "," +
                                   instant_json("end", 1638928760000) +
                                   ",\"length_ms\":20000},\"presented\":null," + clock_json;
    const row rows[] = {
        {start_text, "2021-12-08 09:58:20", out, 0, true,
         "{\"out_path\":" + json_string(out) +
             ",\"progress\":\"100%\",\"description\":\"\",\"video_frames\":100,"
             "\"audio_frames\":173,\"skipped_gops\":0,\"cut_gops\":0,\"deleted\":false,"
             "\"interrupted\":false," +
             whole_range + "}"},
        // Past the recording: nothing to export, the output is removed.
        {"2021-12-08 09:59:00", "2021-12-08 09:59:20", gap, 1, false,
         "{\"out_path\":" + json_string(gap) +
             ",\"progress\":\"00%\",\"description\":\"no media data\",\"video_frames\":0,"
             "\"audio_frames\":0,\"skipped_gops\":0,\"cut_gops\":0,\"deleted\":true,"
             "\"interrupted\":false," +
             late_range + "}"},
        // Someone else's directory: refused before any job, so no line.
        {start_text, "2021-12-08 09:58:20", taken, 2, true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.out);
        const peers::run_result res = cli({"export", records.string(), "--start", r.start, "--end",
                                           r.end, "--out", r.out, "--json", "-v"});
        EXPECT_EQ(res.exit_code, r.exit_code) << res.err;
        EXPECT_EQ(lines_of(res.out),
                  r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line});
        EXPECT_NE(res.err, "") << "-v writes the log lines to standard error";
        EXPECT_EQ(fs::exists(r.out), r.kept);
    }
}

// Video from which no track can be made (here: no SPS or PPS in any access
// unit) is no video: the job reports "no media data" with 0 frames, its
// output is deleted and the exit code is 1.
TEST_F(cli_export, video_without_a_track_exits_1) {
    const maker_options o = recording(records, "rec", base);
    maker_input in;
    std::vector<made_file> files;
    std::string error;
    ASSERT_TRUE(load_maker_input(o, in, error)) << error;
    ASSERT_TRUE(plan_records(o, in, files, error)) << error;
    fs::create_directories(records);
    for (made_file& f : files) {
        for (rec_gop& g : f.spec.gops) {
            for (rec_frame& fr : g.frames) {
                fr.payload = rewrite_units(fr.payload, false, [](int type, const bytes& unit) {
                    return type == 7 || type == 8 ? bytes{} : unit;
                });
            }
        }
        ASSERT_TRUE(write_record_file(f.path, f.spec));
    }
    const std::string out = (dir / "out" / "20211208_095816_000.mp4").string();
    const peers::run_result res =
        cli({"export-all", records.string(), (dir / "out").string(), "--json"});
    EXPECT_EQ(res.exit_code, 1) << res.err;
    EXPECT_EQ(lines_of(res.out),
              std::vector<std::string>{
                  "{\"out_path\":" + json_string(out) +
                  ",\"progress\":\"00%\",\"description\":\"no media "
                  "data\",\"video_frames\":0,\"audio_frames\":174,"
                  "\"skipped_gops\":0,\"cut_gops\":0,\"deleted\":true,\"interrupted\":false,"
                  "\"requested\":{" +
                  instant_json("start", 1638928696000) + "," + instant_json("end", 1638928700017) +
                  ",\"length_ms\":4017},\"presented\":null," + clock_json + "}"});
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(cli_export, validation_messages_exit_2) {
    make("rec", 0);
    const std::string out = (dir / "out" / "x.mp4").string();
    struct row {
        std::string dir;
        std::string start;
        std::string end;
        std::string out;
        std::string message;
    };
    const std::string d = records.string();
    const row rows[] = {
        {d, "", "2021-12-08 09:58:20", out, "Error: start date invalid"},
        {d, "2021/12/08 09:58:16", "2021-12-08 09:58:20", out, "Error: start date or time invalid"},
        {d, "20211208", "2021-12-08 09:58:20", out, "Error: start date or time invalid"},
        {d, "2021-12-07 34:00:05", "2021-12-08 09:58:20", out,
         "Error: start date or time invalid: hour 34"},
        {d, "2021-11-38 09:58:16", "2021-12-08 09:58:20", out,
         "Error: start date or time invalid: day 38"},
        {d, start_text, "2021-12-08 10:00:05 garbage", out,
         "Error: end date or time invalid: 'garbage' after the time"},
        {d, "2021-12-08 09:58:16.500", "2021-12-08 09:58:20", out,
         "Error: start date or time invalid: '.500' after the time"},
        {d, "2021-12-08T09:58:16+8:00", "2021-12-08 09:58:20", out,
         "Error: start date or time invalid: malformed offset '+8:00' (Z, +HH:MM or -HH:MM)"},
        {d, start_text, "", out, "Error: end date invalid"},
        {d, start_text, "2021-12-08", out, "Error: end date or time invalid"},
        {d, start_text, start_text, out, "Error: start >= end, invalid"},
        {d, "2021-12-08 09:58:20", start_text, out, "Error: start >= end, invalid"},
        {d, start_text, "2021-12-08 09:58:20", "", "Error: out filename empty"},
        {(dir / "nowhere").string(), start_text, "2021-12-08 09:58:20", out,
         "Error: not an existing directory: " + (dir / "nowhere").string()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message + " / " + r.start + " / " + r.end);
        const peers::run_result res =
            cli({"export", r.dir, "--start", r.start, "--end", r.end, "--out", r.out});
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_EQ(res.err, r.message + "\n");
        EXPECT_EQ(res.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

// A device the finished output would be renamed onto is refused before any
// job runs, --overwrite or not; on Windows the device names (NUL, COM1,
// AUX with an extension) stand in every folder.
TEST_F(cli_export, devices_refused_before_work) {
    make("rec", 0);
    const fs::path out_dir = dir / "out";
    fs::create_directories(out_dir);
#ifdef _WIN32
    const std::vector<std::string> devices = {"NUL", (out_dir / "COM1").string(),
                                              (out_dir / "aux.mp4").string()};
#else
    const std::vector<std::string> devices = {"/dev/null"};
#endif
    for (const std::string& device : devices) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(device + (overwrite ? " --overwrite" : ""));
            std::vector<std::string> args = {"export", records.string(),      "--start", start_text,
                                             "--end",  "2021-12-08 09:58:20", "--out",   device};
            if (overwrite)
                args.push_back("--overwrite");
            const peers::run_result res = cli(args);
            EXPECT_EQ(res.exit_code, 2);
            EXPECT_EQ(res.err, "Error: out file is not a regular file\n");
            EXPECT_EQ(res.out, "");
            EXPECT_TRUE(fs::is_empty(out_dir));
        }
    }
}

// Two files starting on the same millisecond get distinct outputs; jobs run
// in name order, so the first name gets the plain output name.
TEST_F(cli_export, export_all_names_clashing_outputs_apart) {
    make("a", 0);
    make("b", 0);
    make("c", 60000);
    const std::string out = (dir / "out").string();
    const peers::run_result r = cli({"export-all", records.string(), out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    const std::vector<std::string> want = {
        out + sep + "20211208_095816_000.mp4\t100%\t",
        out + sep + "20211208_095816_000_2.mp4\t100%\t",
        out + sep + "20211208_095916_000.mp4\t100%\t",
    };
    EXPECT_EQ(lines, want);
    for (const char* name :
         {"20211208_095816_000.mp4", "20211208_095816_000_2.mp4", "20211208_095916_000.mp4"}) {
        EXPECT_GT(fs::file_size(dir / "out" / name), 0u) << name;
    }
}

TEST_F(cli_export, export_all_only_and_no_jobs) {
    make("a", 0);
    make("c", 60000);
    fs::create_directories(dir / "empty");
    const std::string out = (dir / "out").string();
    struct row {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> lines;
        std::string err;
    };
    const row rows[] = {
        {{"export-all", records.string(), out, "--only", "c_000.bin"},
         0,
         {out + sep + "20211208_095916_000.mp4\t100%\t"},
         ""},
        {{"export-all", records.string(), out, "--only", "c_000.bin", "--only", "nope.bin"},
         1,
         {},
         "Error: no record file named nope.bin in the catalogue\n"},
        {{"export-all", (dir / "empty").string(), out},
         1,
         {},
         "Error: no job made: no record file in the catalogue\n"},
        {{"export-all", records.string(), ""}, 2, {}, "Error: out dir empty\n"},
        {{"export-all", records.string()}, 2, {}, ""},  // OUTDIR missing: usage
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const peers::run_result res = cli(r.args);
        EXPECT_EQ(res.exit_code, r.exit_code) << res.err;
        EXPECT_EQ(lines_of(res.out), r.lines);
        if (!r.err.empty()) {
            EXPECT_EQ(res.err, r.err);
        }
        if (r.lines.empty()) {
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
    }
}

#ifndef _WIN32
namespace {

// The CLI on a terminal `columns` wide (standard output and error both):
// everything it wrote there, and its exit code.
std::pair<std::string, int> on_a_terminal(const std::vector<std::string>& args, int columns) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0)
        return {"", -1};
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return {seen, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

// On a terminal a progress line stands on standard error from the first
// step on, rewritten in place: the running job's percent, its speed and
// time left, the run's when jobs follow, and its path, cut to the
// terminal's width; it is cleared before each result line. With --json
// there is none.
TEST_F(cli_export, progress_line_on_a_terminal) {
    make("a", 0);
    make("b", 20000);
    const std::vector<std::string> args = {cli_path(), "export-all", records.string(),
                                           (dir / "out").string()};
    const auto [wide, code] = on_a_terminal(args, 300);
    EXPECT_EQ(code, 0) << wide;
    const std::string first = (dir / "out" / "20211208_095816_000.mp4").string();
    const std::string shown = "\r\033[K";
    const size_t at = wide.find(shown);
    ASSERT_NE(at, std::string::npos) << wide;
    const size_t from = at + shown.size();
    const std::string line = wide.substr(from, wide.find('\r', from) - from);
    EXPECT_NE(line.find("%  "), std::string::npos) << line;
    EXPECT_NE(line.find(" MB/s  ETA "), std::string::npos) << line;
    EXPECT_NE(line.find("  job 1/2, all "), std::string::npos) << line;
    EXPECT_NE(line.find("  " + first), std::string::npos) << line;
    // Each result line stands on a cleared line of its own.
    EXPECT_NE(wide.find(shown + first + "\t100%\t\r\n"), std::string::npos) << wide;

    const auto [narrow, narrow_code] = on_a_terminal(args, 40);
    EXPECT_EQ(narrow_code, 0);
    const size_t cut_from = narrow.find(shown) + shown.size();
    const std::string cut = narrow.substr(cut_from, narrow.find('\r', cut_from) - cut_from);
    EXPECT_EQ(cut.size(), 39u) << cut;

    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const auto [quiet, json_code] = on_a_terminal(json_args, 300);
    EXPECT_EQ(json_code, 0);
    EXPECT_EQ(quiet.find('\r' + std::string("\033")), std::string::npos) << quiet;
}
#endif

#ifdef _WIN32
// Ctrl-C during an export-all of many small files. Wine turns SIGINT into
// the console's Ctrl-C event; the peer bridge sends it to the Wine process
// whose arguments hold the record directory, once the first output exists
// (the handler is installed before the first job starts). The jobs done by
// then and the running one print their lines, every output plays, and the
// jobs not started yet are listed as such.
TEST_F(cli_export, ctrl_c_finalises_the_running_job) {
    REC2MP4_NEED_PEERS();
    maker_options o;
    o.out_dir = records;
    o.name = "rec";
    o.video = media("h264_high.h264");
    o.audio = media("aac.adts");
    o.start_pts = base;
    o.repeat = 15;
    o.gops_per_file = 1;  // 60 files: 60 jobs
    std::vector<made_file> files;
    std::string error;
    ASSERT_TRUE(make_records(o, files, error)) << error;
    ASSERT_EQ(files.size(), 60u);

    // The process is found while Wine starts it; once the first output
    // exists (the jobs run in directory order) it is stopped at once, so
    // that the export cannot run ahead while Ctrl-C is on its way, and let
    // go with the signal pending.
    std::thread interrupter([&] {
        const std::string script = R"sh(
            while [ -z "$pid" ]; do
                for p in $(ls -l /proc/[0-9]*/exe 2>/dev/null |
                           sed -n 's|.* /proc/\([0-9]*\)/exe -> .*wine.*|\1|p'); do
                    tr '\0' '\n' < /proc/$p/cmdline 2>/dev/null | grep -qxF -- "$2" && pid=$p
                done
            done
            while [ -z "$(ls "$1")" ]; do sleep 0.001; done
            kill -STOP $pid; kill -INT $pid; kill -CONT $pid)sh";
        peers::run_peer({"sh", "-c", script, "sh", peers::peer_path(dir / "out"), records.string()},
                        60);
    });
    const peers::run_result r =
        cli({"export-all", records.string(), (dir / "out").string(), "--json"});
    interrupter.join();

    EXPECT_EQ(r.exit_code, 130) << r.err;
    // A line for every job: those the stop came before say "not started".
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), files.size());
    const std::string not_started = "\"description\":\"not started\"";
    EXPECT_NE(lines.back().find(not_started), std::string::npos)
        << "the export ended before Ctrl-C";
    EXPECT_EQ(lines.front().find(not_started), std::string::npos);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_NE(line.find("\"deleted\":false,"), std::string::npos);
        const std::size_t at = line.find("\"out_path\":\"") + 12;
        std::string path = line.substr(at, line.find("\",", at) - at);
        for (std::size_t k = 0; (k = path.find("\\\\", k)) != std::string::npos; ++k)
            path.erase(k, 1);  // JSON's doubled backslashes
        if (line.find(not_started) != std::string::npos) {
            EXPECT_FALSE(fs::exists(platform::text_path(path)));
            continue;
        }
        const peers::probe_result p = peers::ffprobe_file(path);
        ASSERT_TRUE(p.ok) << p.error;
        ASSERT_NE(p.find("video"), nullptr);
        EXPECT_GE(p.find("video")->packets.size(), 25u);
        EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(path));
    }
}
#else
// Ctrl-C already pending when the export starts: the first step runs, the
// running job's output is finalised as a playable file, its line printed.
TEST_F(cli_export, ctrl_c_finalises_the_running_job) {
    REC2MP4_NEED_PEERS();
    make("rec", 0);
    const fs::path stdout_path = dir / "stdout.txt";
    const std::string cli = cli_path();
    const std::vector<std::string> args = {cli, "export-all", records.string(),
                                           (dir / "out").string(), "--json"};

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        raise(SIGINT);  // stays pending across exec while blocked
        const int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(cli.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0)
            usleep(100000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "rec2mp4-cli did not stop";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);

    const fs::path mp4 = dir / "out" / "20211208_095816_000.mp4";
    const std::vector<std::string> lines = lines_of(read_text(stdout_path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"out_path\":\"" + mp4.string() + "\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"video_frames\":25,\"audio_frames\":44,\"skipped_gops\":0,"
                            "\"cut_gops\":0,\"deleted\":false,"),
              std::string::npos)
        << lines[0];
    const peers::probe_result p = peers::ffprobe_file(mp4);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_NE(p.find("video"), nullptr);
    EXPECT_EQ(p.find("video")->packets.size(), 25u);
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(mp4));
}
#endif

namespace {

// A record directory made by the maker from the H.264 and AAC streams with
// changes; the files it wrote.
std::vector<made_file> make_records_with(const fs::path& records,
                                         const std::function<void(maker_options&)>& change) {
    maker_options o = recording(records, "rec", base);
    change(o);
    std::vector<made_file> files;
    std::string error;
    EXPECT_TRUE(make_records(o, files, error)) << error;
    return files;
}

json_value read_json(const fs::path& path) {
    json_value v;
    std::string error;
    EXPECT_TRUE(parse_json(read_text(path), v, error)) << path << ": " << error;
    return v;
}

std::vector<std::string> cue_texts(const fs::path& mp4) {
    std::string error;
    std::vector<std::string> texts;
    for (const peers::srt_cue& c : peers::ffmpeg_srt_cues(mp4, &error))
        texts.push_back(c.text);
    EXPECT_EQ(error, "");
    return texts;
}

void flip_byte(const fs::path& path, std::uintmax_t offset) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    const char c = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(c ^ 0x01));
}

// The two instants of each object of a manifest's list, in ms after base.
std::vector<std::pair<int64_t, int64_t>> spans_of(const json_value* list, const char* from,
                                                  const char* to) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const json_value& item : list ? list->items : std::vector<json_value>{}) {
        uint64_t a = 0, b = 0;
        EXPECT_TRUE(item.find(from)->as_u64(a));
        EXPECT_TRUE(item.find(to)->as_u64(b));
        spans.emplace_back(static_cast<int64_t>(a - base), static_cast<int64_t>(b - base));
    }
    return spans;
}

}  // namespace

// Evidence exports through the command line, one recording per row: the
// recording time in the file, the clock cues read back as SRT, the
// manifest against the directory's layout, and both checks of the hash.
TEST_F(cli_export, evidence_exports) {
    REC2MP4_NEED_PEERS();
    struct row {
        const char* name;
        std::function<void(maker_options&)> change;
        std::vector<std::string> flags;
        uint64_t video_samples;
        std::vector<std::string> cues;                       // the clock track's texts; empty: none
        std::vector<std::pair<int64_t, int64_t>> gaps;       // closed gaps, ms after base
        const char* end;                                     // of the range: the recording's end
        std::vector<std::pair<int64_t, int64_t>> stretches;  // presented, ms after base
    };
    const std::string day = "2021-12-08 09:58:";
    const row rows[] = {
        {"one_file",
         [](maker_options&) {},
         {"--evidence", "--clock-track"},
         100,
         {day + "16", day + "17", day + "18", day + "19"},
         {},
         "2021-12-08 09:58:20",
         {{0, 4000}}},
        // The cue after the gap shows the time after it.
        {"a_20s_gap",
         [](maker_options& o) {
             o.gops_per_file = 2;
             o.gap_ms = 20000;
         },
         {"--evidence", "--clock-track"},
         100,
         {day + "16", day + "17", day + "38", day + "39"},
         {{1960, 22000}},
         "2021-12-08 09:58:40",
         {{0, 2000}, {22000, 24000}}},
        // A lost second is no closed gap, but its cue is missing.
        {"an_invalid_gop",
         [](maker_options& o) { o.invalid_gops = {1}; },
         {"--evidence", "--clock-track"},
         75,
         {day + "16", day + "18", day + "19"},
         {},
         "2021-12-08 09:58:20",
         {{0, 1000}, {2000, 4000}}},
        {"no_flags", [](maker_options&) {}, {}, 100, {}, {}, "2021-12-08 09:58:20", {{0, 4000}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path rec_dir = dir / r.name;
        const std::vector<made_file> files = make_records_with(rec_dir, r.change);
        const fs::path out = dir / "out" / (std::string(r.name) + ".mp4");
        std::vector<std::string> args = {"export",   rec_dir.string(), "--start",
                                         start_text, "--end",          r.end,
                                         "--out",    out.string()};
        args.insert(args.end(), r.flags.begin(), r.flags.end());
        const peers::run_result res = cli(args);
        ASSERT_EQ(res.exit_code, 0) << res.err;

        // The first frame's instant, always.
        std::string error;
        const auto tags = peers::ffprobe_format_tags(out, &error);
        EXPECT_EQ(error, "");
        for (const char* key : {"date", "com.apple.quicktime.creationdate"}) {
            EXPECT_EQ(tags.count(key) ? tags.at(key) : "", "2021-12-08T09:58:16+0800") << key;
        }
        const peers::probe_result probe = peers::ffprobe_file(out);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_EQ(probe.find("subtitle") != nullptr, !r.cues.empty());
        if (!r.cues.empty()) {
            EXPECT_EQ(cue_texts(out), r.cues);
        }
        EXPECT_TRUE(peers::gst_qtdemux_ok(out));
        EXPECT_TRUE(peers::mediainfo_ok(out));

        const fs::path json = out.string() + ".json";
        const fs::path sums = out.string() + ".sha256";
        if (r.flags.empty()) {
            EXPECT_FALSE(fs::exists(json));
            EXPECT_FALSE(fs::exists(sums));
            continue;
        }
        const json_value m = read_json(json);
        const json_value* recs = m.find("records");
        ASSERT_NE(recs, nullptr);
        ASSERT_EQ(recs->items.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const json_value& f = recs->items[i];
            EXPECT_EQ(f.find("file_name")->text, files[i].path.filename().string());
            EXPECT_EQ(f.find("size")->text, std::to_string(fs::file_size(files[i].path)));
        }
        uint64_t n = 0;
        ASSERT_NE(m.find("video"), nullptr);
        EXPECT_TRUE(m.find("video")->find("samples")->as_u64(n));
        EXPECT_EQ(n, r.video_samples);
        EXPECT_EQ(m.find("video")->find("first_pts")->text, std::to_string(base));
        EXPECT_TRUE(m.find("clock_track")->boolean);
        EXPECT_EQ(spans_of(m.find("gaps_closed"), "before_pts", "after_pts"), r.gaps);
        // The recorded stretches presented, and a gap between each two.
        const json_value* presented = m.find("presented");
        ASSERT_NE(presented, nullptr);
        EXPECT_EQ(spans_of(presented->find("stretches"), "start_pts", "end_pts"), r.stretches);
        EXPECT_EQ(presented->find("gaps")->items.size(), r.stretches.size() - 1);
        for (const json_value& g : m.find("skipped_gops")->items) {
            EXPECT_EQ(g.find("file_name")->text, files[0].path.filename().string());
        }
        EXPECT_EQ(m.find("output")->find("size")->text, std::to_string(fs::file_size(out)));

        const peers::run_result sum =
            peers::run_peer({"sh", "-c", "cd \"$(dirname \"$1\")\" && sha256sum -c \"$1\"", "sh",
                             peers::peer_path(sums)});
        EXPECT_EQ(sum.exit_code, 0) << sum.out << sum.err;
        const peers::run_result ok = cli({"verify", json.string(), "--records", rec_dir.string()});
        EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
        // The output, its two streams, then the records.
        EXPECT_EQ(lines_of(ok.out).size(), 3 + files.size());
        EXPECT_EQ(lines_of(ok.out)[0], "ok\t" + out.string());
        EXPECT_EQ(lines_of(ok.out)[1], "ok\t" + out.string() + "\tvideo");
        EXPECT_EQ(lines_of(ok.out)[2], "ok\t" + out.string() + "\taudio");
    }
}

// verify and sha256sum -c after one byte of the output or of a record file
// is changed; verify's usage errors.
TEST_F(cli_export, verify_finds_a_changed_byte) {
    REC2MP4_NEED_PEERS();
    const std::vector<made_file> files =
        make_records_with(records, [](maker_options& o) { o.gops_per_file = 2; });
    ASSERT_EQ(files.size(), 2u);
    const fs::path out = dir / "out" / "e.mp4";
    ASSERT_EQ(cli({"export", records.string(), "--start", start_text, "--end",
                   "2021-12-08 09:58:20", "--out", out.string(), "--evidence"})
                  .exit_code,
              0);
    const std::string json = out.string() + ".json";
    const std::string rec1 = files[1].path.string();
    const std::string sum_check = "cd \"$(dirname \"$1\")\" && sha256sum -c \"$1\"";

    // The byte in the middle lies in the media data: in a video or an
    // audio sample, so one of the streams has changed with the file.
    flip_byte(out, fs::file_size(out) / 2);
    peers::run_result r = cli({"verify", json});
    EXPECT_EQ(r.exit_code, 1);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "changed\t" + out.string());
    EXPECT_EQ((lines[1] == "changed\t" + out.string() + "\tvideo") +
                  (lines[2] == "changed\t" + out.string() + "\taudio"),
              1)
        << r.out;
    EXPECT_NE(
        peers::run_peer({"sh", "-c", sum_check, "sh", peers::peer_path(out.string() + ".sha256")})
            .exit_code,
        0);
    flip_byte(out, fs::file_size(out) / 2);

    flip_byte(rec1, 600);
    r = cli({"verify", json, "--records", records.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"ok\t" + out.string(), "ok\t" + out.string() + "\tvideo",
                                        "ok\t" + out.string() + "\taudio",
                                        "ok\t" + files[0].path.string(), "changed\t" + rec1}));
    EXPECT_EQ(cli({"verify", json}).exit_code, 0) << "the records only with --records";
    flip_byte(rec1, 600);
    EXPECT_EQ(cli({"verify", json, "--records", records.string()}).exit_code, 0);

    fs::remove(rec1);
    r = cli({"verify", json, "--records", records.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.out).back(), "missing\t" + rec1);

    r = cli({"verify", (dir / "none.json").string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Error: cannot read " + (dir / "none.json").string() + "\n");
    r = cli({"verify", json, "--records", (dir / "nowhere").string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Error: not an existing directory: " + (dir / "nowhere").string() + "\n");
}

// The clock track changes no peer's verdict and no video or audio packet;
// export-all writes evidence beside every output.
TEST_F(cli_export, clock_track_leaves_the_media_alone) {
    REC2MP4_NEED_PEERS();
    make("a", 0);
    make("b", 60000);
    const fs::path plain = dir / "plain";
    const fs::path clock = dir / "clock";
    fs::create_directories(plain);
    fs::create_directories(clock);
    ASSERT_EQ(cli({"export-all", records.string(), plain.string()}).exit_code, 0);
    const peers::run_result r =
        cli({"export-all", records.string(), clock.string(), "--clock-track", "--evidence"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"20211208_095816_000.mp4", "20211208_095916_000.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path a = plain / name, b = clock / name;
        for (const fs::path& p : {a, b}) {
            EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(p));
            EXPECT_TRUE(peers::gst_qtdemux_ok(p));
            EXPECT_TRUE(peers::mediainfo_ok(p));
        }
        const peers::probe_result pa = peers::ffprobe_file(a), pb = peers::ffprobe_file(b);
        ASSERT_TRUE(pa.ok && pb.ok) << pa.error << pb.error;
        for (const char* type : {"video", "audio"}) {
            ASSERT_NE(pa.find(type), nullptr);
            ASSERT_NE(pb.find(type), nullptr);
            const auto &x = pa.find(type)->packets, &y = pb.find(type)->packets;
            ASSERT_EQ(x.size(), y.size()) << type;
            for (std::size_t i = 0; i < x.size(); ++i) {
                EXPECT_EQ(x[i].pts_ms, y[i].pts_ms) << type << " " << i;
                EXPECT_EQ(x[i].size, y[i].size) << type << " " << i;
            }
        }
        EXPECT_EQ(pa.find("subtitle"), nullptr);
        EXPECT_EQ(cue_texts(b).size(), 4u);
        EXPECT_EQ(cli({"verify", b.string() + ".json", "--records", records.string()}).exit_code,
                  0);
    }
}

// A job that goes on into parts at a codec change: a line for each part
// (and the parts in its JSON line), one manifest and one checksum file
// with a line per part, every part checked by verify and by sha256sum.
TEST_F(cli_export, a_job_with_parts_vouches_for_every_part) {
    REC2MP4_NEED_PEERS();
    make("avc", 0);
    make("hevc", 4000, [](maker_options& o) {
        o.video = media("h265.h265");
        o.codec = es_codec::h265;
    });
    const fs::path job = dir / "out" / "job.mp4";
    const fs::path parts[] = {dir / "out" / "job_001.mp4", dir / "out" / "job_002.mp4"};
    const std::string description = "2 parts: video encoder change at 09:58:20";
    peers::run_result r = cli({"export", records.string(), "--start", start_text, "--end",
                               "2021-12-08 09:58:23", "--out", job.string(), "--evidence"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   parts[0].string() + "\t100%\t" + description,
                                   parts[1].string() + "\t100%\t" + description}));
    EXPECT_FALSE(fs::exists(job));
    const std::string sums = read_text(job.string() + ".sha256");
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 2) << sums;
    const std::string sum_check = "cd \"$(dirname \"$1\")\" && sha256sum -c \"$1\"";
    const peers::run_result checked =
        peers::run_peer({"sh", "-c", sum_check, "sh", peers::peer_path(job.string() + ".sha256")});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "job_001.mp4: OK\njob_002.mp4: OK\n");

    json_value m;
    std::string error;
    ASSERT_TRUE(parse_json(read_text(job.string() + ".json"), m, error)) << error;
    ASSERT_NE(m.find("output"), nullptr);
    EXPECT_EQ(m.find("output")->type, json_value::kind::null) << "the parts say it";
    const json_value* listed = m.find("parts");
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->items.size(), 2u);
    const char* const codecs[] = {"h264", "h265"};
    const char* const begins[] = {"", "video encoder change"};
    for (std::size_t k = 0; k < 2; ++k) {
        const json_value& p = listed->items[k];
        EXPECT_EQ(p.find("file_name")->text, parts[k].filename().string());
        EXPECT_EQ(p.find("begins")->text, begins[k]);
        EXPECT_EQ(p.find("video")->find("codec")->text, codecs[k]);
        EXPECT_EQ(p.find("video")->find("stream_sha256")->text.size(), 64u);
    }

    const std::vector<std::string> all_ok = {
        "ok\t" + parts[0].string(), "ok\t" + parts[0].string() + "\tvideo",
        "ok\t" + parts[0].string() + "\taudio", "ok\t" + parts[1].string(),
        "ok\t" + parts[1].string() + "\tvideo", "ok\t" + parts[1].string() + "\taudio"};
    r = cli({"verify", job.string() + ".json"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(lines_of(r.out), all_ok);
    // A byte of the second part's media data changed: that part, and one
    // of its streams.
    flip_byte(parts[1], fs::file_size(parts[1]) / 2);
    r = cli({"verify", job.string() + ".json"});
    EXPECT_EQ(r.exit_code, 1);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              std::vector<std::string>(all_ok.begin(), all_ok.begin() + 3));
    EXPECT_EQ(lines[3], "changed\t" + parts[1].string());
    flip_byte(parts[1], fs::file_size(parts[1]) / 2);
    fs::remove(parts[0]);
    r = cli({"verify", job.string() + ".json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.out).front(), "missing\t" + parts[0].string());

    // The JSON line names the parts; a second run finds the names taken
    // and gives its parts the next free ones.
    fs::remove(parts[1]);
    r = cli({"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:23",
             "--out", job.string(), "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"parts\":[{\"out_path\":" + json_string(parts[0].string()) +
                         ",\"begins\":\"\",\"begins_at\":null,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"out_path\":" + json_string(parts[1].string()) +
                         ",\"begins\":\"video encoder change\",\"begins_at\":{\"time_pts\":" +
                         std::to_string(base + 4000)),
              std::string::npos)
        << r.out;
    const std::string first = read_text(parts[0]);
    r = cli({"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:23",
             "--out", job.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string named_anew = description +
                                   "; job_001.mp4 already exists, not replaced"
                                   "; job_002.mp4 already exists, not replaced";
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   (dir / "out" / "job_001_2.mp4").string() + "\t100%\t" +
                                       named_anew,
                                   (dir / "out" / "job_002_2.mp4").string() + "\t100%\t" +
                                       named_anew}));
    EXPECT_EQ(read_text(parts[0]), first) << "a part never replaces a file";
}

// Split outputs: each part within its limit, moov included, beginning with
// a key frame and playing on its own; the parts in order present every
// picture of the unsplit export once; one manifest and one checksum file
// list them, each with its range. In open GOPs (H.265 CRA pictures whose
// leading pictures reference the GOP before) a part that begins at one
// carries that GOP for the decoder, or its leading pictures would be lost.
TEST_F(cli_export, split_outputs_present_every_picture_once) {
    REC2MP4_NEED_PEERS();
    struct footage {
        fs::path records;
        // B-frames: the video track has no composition offsets, so the
        // times of the pictures ffmpeg reorders go back at the stream's end,
        // which its null muxer refuses in the unsplit export too;
        // framemd5 still decodes every picture, and fails on any error.
        bool reordered;
        std::vector<std::string> whole_md5;  // of the range, unsplit
        std::vector<std::string> file_md5;   // of the record file whole
    };
    footage closed{records, false, {}, {}};
    make("long", 0, [](maker_options& o) { o.repeat = 5; });  // 20 s, a GOP a second
    footage open{dir / "open_records", true, {}, {}};
    make_open_gop_records(open.records, "open");
    const std::string end = "2021-12-08 09:58:35";
    for (footage* f : {&closed, &open}) {
        const fs::path whole = dir / (f->records.filename().string() + "_whole.mp4");
        ASSERT_EQ(cli({"export", f->records.string(), "--start", start_text, "--end", end, "--out",
                       whole.string()})
                      .exit_code,
                  0);
        const fs::path file = dir / (f->records.filename().string() + "_file");
        fs::create_directories(file);
        ASSERT_EQ(cli({"export-all", f->records.string(), file.string()}).exit_code, 0);
        std::string error;
        f->whole_md5 = peers::ffmpeg_framemd5(whole, "", &error);
        ASSERT_EQ(error, "");
        f->file_md5 = peers::ffmpeg_framemd5(file / "20211208_095816_000.mp4", "", &error);
        ASSERT_EQ(error, "");
    }
    struct row {
        const footage& source;
        std::vector<std::string> limits;
        uint64_t max_bytes;  // 0: none
        int64_t max_ms;
        bool all;  // export-all of the record file whole
    } const rows[] = {
        {closed, {"--split-size", "300K"}, 300000, 0, false},
        {closed, {"--split-size", "256Ki"}, 262144, 0, false},
        {closed, {"--split-duration", "5s"}, 0, 5000, false},
        {closed, {"--split-size", "1M", "--split-duration", "00:00:07"}, 1000000, 7000, false},
        {closed, {"--split-size", "300K"}, 300000, 0, true},
        {open, {"--split-size", "250K"}, 250000, 0, false},
        {open, {"--split-duration", "3s"}, 0, 3000, false},
        {open, {"--split-size", "250K"}, 250000, 0, true},
    };
    int i = 0;
    for (const row& r : rows) {
        const fs::path out = dir / "out" / std::to_string(i++);
        SCOPED_TRACE(out.string());
        fs::create_directories(out);
        const std::string source = r.source.records.string();
        std::vector<std::string> args =
            r.all ? std::vector<std::string>{"export-all", source, out.string()}
                  : std::vector<std::string>{"export", source, "--start", start_text,
                                             "--end",  end,   "--out",   (out / "s.mp4").string()};
        args.insert(args.end(), r.limits.begin(), r.limits.end());
        args.push_back("--evidence");
        const peers::run_result res = cli(args);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        const fs::path job = out / (r.all ? "20211208_095816_000.mp4" : "s.mp4");
        std::vector<fs::path> parts;
        for (std::size_t k = 1; fs::exists(part_path(job, k)); ++k)
            parts.push_back(part_path(job, k));
        ASSERT_GE(parts.size(), 2u);
        EXPECT_FALSE(fs::exists(job));
        EXPECT_EQ(lines_of(res.out).size(), parts.size());
        EXPECT_NE(res.out.find("\t100%\t" + std::to_string(parts.size()) + " parts\n"),
                  std::string::npos)
            << res.out;
        std::string error;
        std::vector<std::string> md5;
        for (const fs::path& p : parts) {
            SCOPED_TRACE(p.filename().string());
            if (r.max_bytes != 0) {
                EXPECT_LE(fs::file_size(p), r.max_bytes);
            }
            const peers::probe_result probe = peers::ffprobe_file(p);
            ASSERT_TRUE(probe.ok) << probe.error;
            if (r.max_ms != 0) {
                EXPECT_LE(probe.duration_ms, r.max_ms);
            }
            ASSERT_NE(probe.find("video"), nullptr);
            ASSERT_FALSE(probe.find("video")->packets.empty());
            EXPECT_TRUE(probe.find("video")->packets.front().key);
            EXPECT_NE(probe.find("audio"), nullptr);
            if (!r.source.reordered) {
                EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(p));
            }
            EXPECT_TRUE(peers::gst_qtdemux_ok(p));
            EXPECT_TRUE(peers::mediainfo_ok(p));
            const std::vector<std::string> part_md5 = peers::ffmpeg_framemd5(p, "", &error);
            EXPECT_EQ(error, "");
            md5.insert(md5.end(), part_md5.begin(), part_md5.end());
        }
        EXPECT_EQ(md5, r.all ? r.source.file_md5 : r.source.whole_md5)
            << "the parts in order present every picture once";
        const std::string sum_check = "cd \"$(dirname \"$1\")\" && sha256sum -c \"$1\"";
        const peers::run_result sums = peers::run_peer(
            {"sh", "-c", sum_check, "sh", peers::peer_path(job.string() + ".sha256")});
        EXPECT_EQ(sums.exit_code, 0) << sums.out << sums.err;
        EXPECT_EQ(lines_of(sums.out).size(), parts.size());
        json_value m;
        ASSERT_TRUE(parse_json(read_text(job.string() + ".json"), m, error)) << error;
        const json_value* listed = m.find("parts");
        ASSERT_NE(listed, nullptr);
        ASSERT_EQ(listed->items.size(), parts.size());
        // Each part presents from where the one before it ended.
        uint64_t before = 0;
        for (const json_value& p : listed->items) {
            const json_value* shown = p.find("presented");
            ASSERT_NE(shown, nullptr);
            uint64_t from = 0;
            uint64_t to = 0;
            ASSERT_TRUE(shown->find("start_pts")->as_u64(from));
            ASSERT_TRUE(shown->find("end_pts")->as_u64(to));
            if (before != 0) {
                EXPECT_EQ(from, before);
            }
            EXPECT_GT(to, from);
            before = to;
        }
        EXPECT_EQ(cli({"verify", job.string() + ".json"}).exit_code, 0);
    }
}

// A limit that cannot be read stops the command before anything is
// written, naming the option and the value; a GOP that no part of the
// size can hold fails its job, said so, and leaves nothing.
TEST_F(cli_export, split_limits_checked_before_work) {
    make("rec", 0);
    struct row {
        const char* option;
        const char* value;
        const char* what;
    } const rows[] = {
        {"--split-size", "4X", "malformed size"},
        {"--split-size", "0", "malformed size"},
        {"--split-size", "1.5G", "malformed size"},
        {"--split-size", "99999999999999999999", "malformed size"},
        {"--split-duration", "30x", "malformed duration"},
        {"--split-duration", "0s", "malformed duration"},
        {"--split-duration", "1:60", "malformed duration"},
    };
    for (const row& r : rows) {
        for (const char* command : {"export", "export-all"}) {
            SCOPED_TRACE(std::string(command) + " " + r.option + " " + r.value);
            std::vector<std::string> args = export_args(command);
            args.push_back(r.option);
            args.push_back(r.value);
            const peers::run_result res = cli(args);
            EXPECT_EQ(res.exit_code, 2);
            EXPECT_EQ(res.out, "");
            EXPECT_EQ(res.err.rfind(std::string("Error: ") + r.option + " " + r.value + ": " +
                                        r.what,
                                    0),
                      0u)
                << res.err;
            EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1);
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
    }
    const peers::run_result res =
        cli({"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:19",
             "--out", (dir / "out" / "tiny.mp4").string(), "--split-size", "20K"});
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.err.rfind("Error: GOP at 2021-12-08 09:58:16 does not fit a part of 20000 bytes "
                            "(--split-size): it takes up to ",
                            0),
              0u)
        << res.err;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A part that begins at an open GOP must hold the GOP before it as well:
// with a size that holds one GOP and not two, closed GOPs make a part of
// each, while at the first open GOP the job fails, naming that GOP and
// what the pair takes (exit code 1). The size is measured on the footage: the first
// GOP's bound, from the error of a size that holds nothing.
TEST_F(cli_export, a_part_at_an_open_gop_holds_the_gop_before_within_its_size) {
    make("closed", 0, [](maker_options& o) { o.repeat = 2; });
    const fs::path open = dir / "open_records";
    make_open_gop_records(open, "open");
    struct row {
        fs::path records;
        int exit_code;
        const char* error;  // the start of standard error
    } const rows[] = {
        {records, 0, ""},
        // The first GOP runs to 09:58:16.880, where the open one begins.
        {open, 1, "Error: GOP at 2021-12-08 09:58:16 does not fit a part of "},
    };
    int i = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.records.string());
        const fs::path out = dir / "out" / std::to_string(i++);
        fs::create_directories(out);
        const auto run = [&](uint64_t size) {
            return cli({"export", r.records.string(), "--start", start_text, "--end",
                        "2021-12-08 09:58:21", "--out", (out / "s.mp4").string(), "--split-size",
                        std::to_string(size)});
        };
        const peers::run_result tiny = run(1000);
        const std::string takes = "it takes up to ";
        const std::size_t at = tiny.err.find(takes);
        ASSERT_NE(at, std::string::npos) << tiny.err;
        const uint64_t one_gop = std::stoull(tiny.err.substr(at + takes.size()));
        const uint64_t size = one_gop * 3 / 2;
        const peers::run_result res = run(size);
        EXPECT_EQ(res.exit_code, r.exit_code) << res.err;
        EXPECT_EQ(res.err.rfind(r.error, 0), 0u) << res.err;
        if (r.exit_code == 0) {
            EXPECT_EQ(res.err, "");
            for (std::size_t k = 1; fs::exists(part_path(out / "s.mp4", k)); ++k)
                EXPECT_LE(fs::file_size(part_path(out / "s.mp4", k)), size) << k;
            EXPECT_TRUE(fs::exists(part_path(out / "s.mp4", 5)));
            continue;
        }
        const std::string limit = std::to_string(size) + " bytes (--split-size): it takes up to ";
        ASSERT_NE(res.err.find(limit), std::string::npos) << res.err;
        EXPECT_GT(std::stoull(res.err.substr(res.err.find(limit) + limit.size())), size);
        // The first GOP's part, delivered before the job failed, stays (under
        // the job's name, as its only output), within the size.
        ASSERT_TRUE(fs::exists(out / "s.mp4"));
        EXPECT_LE(fs::file_size(out / "s.mp4"), size);
    }
}

// export-all --skip-existing run again over the same OUTDIR: each job
// whose finished export stands at its name (told by its manifest, or by
// its movie's first instant and span) is left alone and said so; a file
// at a job's name that is not its finished export, a changed one, one cut
// short, an interrupted job's or another recorder's, gives the job the
// next free name and stays as it was.
TEST_F(cli_export, export_all_skip_existing_leaves_finished_jobs_alone) {
    REC2MP4_NEED_PEERS();
    make("a", 0);
    make("b", 10000);
    const fs::path out = dir / "out";
    const fs::path a = out / "20211208_095816_000.mp4";
    const fs::path b = out / "20211208_095826_000.mp4";
    const auto export_all = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"export-all", records.string(), out.string(),
                                         "--skip-existing"};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args);
    };
    const std::string left_alone = "\t100%\talready exported: left alone";
    const std::string b_2 = (out / "20211208_095826_000_2.mp4").string() +
                            "\t100%\t20211208_095826_000.mp4 already exists, not replaced";
    struct row {
        const char* name;
        std::vector<std::string> options;            // of both runs
        std::function<void()> between;               // what happens to the outputs between them
        std::vector<std::string> second_run;         // its lines
    };
    const row rows[] = {
        {"by the movie's first instant and span", {}, [] {},
         {a.string() + left_alone, b.string() + left_alone}},
        {"by the manifest", {"--evidence"}, [] {},
         {a.string() + left_alone, b.string() + left_alone}},
        {"another file at a name", {},
         [&] {
             // mingw's copy_file refuses overwrite_existing; remove first.
             fs::remove(b);
             fs::copy_file(a, b);
         },
         {a.string() + left_alone, b_2}},
        {"a changed byte under a manifest", {"--evidence"},
         [&] { flip_byte(b, fs::file_size(b) / 2); },
         {a.string() + left_alone, b_2}},
        {"an interrupted job's manifest", {"--evidence"},
         [&] {
             std::string text = read_text(b.string() + ".json");
             const std::string flag = "\"interrupted\": false";
             ASSERT_NE(text.find(flag), std::string::npos);
             text.replace(text.find(flag), flag.size(), "\"interrupted\": true");
             std::ofstream(b.string() + ".json", std::ios::binary) << text;
         },
         {a.string() + left_alone, b_2}},
        {"an MP4 cut short, without a manifest", {},
         [&] { fs::resize_file(b, fs::file_size(b) / 2); },
         {a.string() + left_alone, b_2}},
        // Last: the records change. Another recorder's files of the same
        // names and spans, exported into the same folder: its manifests
        // name record files that are not these.
        {"another recorder's export under a manifest", {"--evidence"},
         [&] {
             fs::remove_all(records);
             for (const auto& [name, offset] : {std::pair{"a", 0}, std::pair{"b", 10000}}) {
                 make(name, offset,
                      [](maker_options& o) { o.video = media("h264_baseline.h264"); });
             }
         },
         {(out / "20211208_095816_000_2.mp4").string() +
              "\t100%\t20211208_095816_000.mp4 already exists, not replaced",
          b_2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(out);
        fs::create_directories(out);
        peers::run_result res = export_all(r.options);
        ASSERT_EQ(res.exit_code, 0) << res.err;
        ASSERT_EQ(lines_of(res.out).size(), 2u) << res.out;
        r.between();
        const std::string a_before = read_text(a);
        const std::string b_before = read_text(b);
        res = export_all(r.options);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(lines_of(res.out), r.second_run);
        EXPECT_EQ(read_text(a), a_before) << "left alone";
        EXPECT_EQ(read_text(b), b_before) << "never replaced";
        // A third run finds every job done, under the names the runs gave.
        res = export_all(r.options);
        EXPECT_EQ(res.exit_code, 0) << res.err;
        for (const std::string& line : lines_of(res.out))
            EXPECT_NE(line.find(left_alone), std::string::npos) << line;
    }
}

// --srt: NAME.srt beside each output with its clock cues, the same cues at
// the same times as the clock track that ffmpeg writes out as SRT, each
// part's from its own start; a sidecar that cannot be written fails the
// job and says so.
TEST_F(cli_export, srt_beside_each_output) {
    REC2MP4_NEED_PEERS();
    make("long", 0, [](maker_options& o) { o.repeat = 2; });  // 8 s
    const fs::path out = dir / "out" / "clip.mp4";
    peers::run_result r = cli({"export", records.string(), "--start", "2021-12-08 09:58:17",
                               "--end", "2021-12-08 09:58:22", "--out", out.string(), "--srt",
                               "--clock-track"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string srt = read_text(dir / "out" / "clip.srt");
    EXPECT_EQ(srt.rfind("1\n00:00:00,000 --> 00:00:01,000\n2021-12-08 09:58:17\n\n", 0), 0u)
        << srt;
    const fs::path from_track = dir / "track.srt";
    const peers::run_result x =
        peers::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-i", peers::peer_path(out), "-map",
                         "0:s:0", peers::peer_path(from_track)});
    ASSERT_EQ(x.exit_code, 0) << x.err;
    // The track's texts come inside a font tag that carries its style.
    std::string track = read_text(from_track);
    for (std::size_t at; (at = track.find('<')) != std::string::npos;)
        track.erase(at, track.find('>', at) - at + 1);
    EXPECT_EQ(srt, track);
    // ffmpeg reads the sidecar: a cue a second, 17 to 22 s.
    const peers::run_result cues = peers::run_peer(
        {"ffprobe", "-v", "error", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
         peers::peer_path(dir / "out" / "clip.srt")});
    EXPECT_EQ(lines_of(cues.out).size(), 6u) << cues.out;

    // Parts: a sidecar each, from the part's own start.
    r = cli({"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:23",
             "--out", (dir / "out" / "p.mp4").string(), "--srt", "--split-duration", "4s"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "p.srt"));
    EXPECT_EQ(read_text(dir / "out" / "p_002.srt")
                  .rfind("1\n00:00:00,000 --> 00:00:01,000\n2021-12-08 09:58:20\n\n", 0),
              0u);

    // A taken sidecar name is refused as the MP4's own would be; one that
    // cannot be replaced after all makes the job say so.
    fs::create_directories(dir / "out" / "blocked.srt");
    std::vector<std::string> blocked = {"export", records.string(), "--start", start_text,
                                        "--end", "2021-12-08 09:58:18", "--out",
                                        (dir / "out" / "blocked.mp4").string(), "--srt"};
    r = cli(blocked);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Error: out file exists: " + (dir / "out" / "blocked.srt").string() +
                         " (use --overwrite)\n");
    EXPECT_FALSE(fs::exists(dir / "out" / "blocked.mp4"));
    blocked.push_back("--overwrite");
    r = cli(blocked);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("srt not written: " + (dir / "out" / "blocked.srt").string() + ": "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(dir / "out" / "blocked.mp4")) << "the MP4 itself is fine";
}
