// Faults a new user meets, end to end through rec2mp4-cli: outputs that
// name record files, signals during an export, damaged and shrinking record
// files, files the catalogue leaves out, outputs that cannot be written.
// Every case checks that the record files are byte for byte what they were,
// runs within a time limit, and has the MP4 it leaves judged by the peers.
#include <gtest/gtest.h>
// The cases hold a running export through a pipe, send it POSIX signals
// and make links: they run where rec2mp4-cli runs on POSIX.
#ifndef _WIN32
#include <fcntl.h>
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

constexpr const char* export_marker = "local file read complete";
constexpr const char* to_text = "2021-12-08 10:05:00";

// One case as a new user meets it: the record directory, the outputs and
// the command it prepares, and what must hold afterwards beyond what every
// case checks (no timeout, the exit code, record files unchanged, no part
// left, the MP4 judged by the peers).
struct fault_run {
    fs::path records;  // this case's record directory
    fs::path out;      // and its output directory
    std::vector<std::string> args;
    std::function<void(pid_t)> during;  // set: run held, this mid-export
    fs::path mp4;                       // the MP4 the case leaves; empty: none
    long frames = -1;                   // its video packets; -1: as the JSON line says
    bool records_changed = false;       // `during` changed them: compare with that
    std::map<std::string, std::string> records_after;
};

class cli_faults : public cli_records {
  public:
    // The 4 s recording, or a long one: 200 files of two 1 s GOPs, far
    // more log text than the held pipe takes.
    std::vector<made_file> recording_of(fault_run& run, bool long_one, bool finished = true) {
        records = run.records;
        return make("rec", 0, [&](maker_options& o) {
            o.index = rec_index::none;
            o.finished = finished;
            if (long_one) {
                o.repeat = 100;
                o.gops_per_file = 2;
            }
        });
    }
    std::vector<std::string> export_args(const fault_run& run, const fs::path& out,
                                         const std::string& from = start_text,
                                         const std::string& to = to_text) {
        return {"export", run.records.string(), "--start", from, "--end", to,
                "--out",  out.string(),         "--json"};
    }
    void stop_with(fault_run& run, int signo) {
        recording_of(run, true);
        run.mp4 = run.out / "stopped.mp4";
        run.args = export_args(run, run.mp4);
        run.args.push_back("-v");
        run.during = [signo](pid_t pid) { kill(pid, signo); };
    }
};

struct fault_row {
    const char* name;
    std::function<void(cli_faults&, fault_run&)> prepare;
    int exit_code;
    std::function<void(const fault_run&, const peers::run_result&)> judge;
};

const std::string refused = "Error: out file is a record file\n";
const int long_frames = 100 * 100;

// Refused, after the lines that name the files the load left out.
void expect_refused(const fault_run&, const peers::run_result& res) {
    const std::vector<std::string> lines = lines_of(res.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back() + "\n", refused);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("Warning: left out ", 0), 0u) << lines[i];
    EXPECT_EQ(res.out, "");
}

void expect_stopped(const fault_run& run, const peers::run_result& res) {
    ASSERT_EQ(lines_of(res.out).size(), 1u) << res.out;
    EXPECT_EQ(json_field(res.out, "out_path"), run.mp4.string());
    EXPECT_EQ(json_field(res.out, "deleted"), "false");
    const long frames = std::stol(json_field(res.out, "video_frames"));
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, long_frames) << "stopped before the end";
}

// The last file's second GOP: the held export cannot have reached it.
void cut_last_file(fault_run& run, const std::vector<made_file>& files) {
    const made_file& last = files.back();
    const size_t second_gop = 512 + 26 + encode_frames(last.spec.gops[0].frames).size();
    long lost = 0;
    for (const rec_frame& f : last.spec.gops[1].frames)
        lost += f.type != frame_type_aac;
    run.frames = long_frames - lost;
    run.during = [&run, path = last.path, second_gop](pid_t) {
        fs::resize_file(path, second_gop + 100);
        run.records_changed = true;
        run.records_after = snapshot(run.records);
    };
}

// Damaged and odd *.bin files beside a good one.
void damage_a_directory(cli_faults& t, fault_run& run) {
    t.recording_of(run, false);
    std::string bytes = read_text(run.records / "rec_000.bin");
    std::string version = bytes;
    version[4] = 9;
    std::ofstream(run.records / "version.bin", std::ios::binary) << version;
    std::ofstream(run.records / "short.bin", std::ios::binary) << bytes.substr(0, 100);
    fs::create_directories(run.records / "dir.bin");
    fs::create_symlink(run.records / "gone.bin", run.records / "dangling.bin");
    if (geteuid() != 0) {  // root reads whatever the mode says
        std::ofstream(run.records / "locked.bin") << bytes;
        fs::permissions(run.records / "locked.bin", fs::perms::none);
    }
}

const std::map<std::string, std::string> left_out_lines = {
    {"version.bin", "Warning: left out version.bin: header invalid (version 9)"},
    {"short.bin", "Warning: left out short.bin: header cut short (100 of 512 bytes)"},
    {"dir.bin", "Warning: left out dir.bin: not a regular file"},
    {"dangling.bin", "Warning: left out dangling.bin: not a regular file"},
    {"locked.bin", "Warning: left out locked.bin: cannot open (Permission denied)"},
};

void expect_left_out_named(const peers::run_result& res, bool verbose) {
    EXPECT_EQ(lines_of(res.out).size(), 1u) << "rec_000.bin alone is listed";
    size_t warnings = 0;
    for (const std::string& line : lines_of(res.err)) {
        if (line.rfind("Warning: ", 0) == 0) {
            ++warnings;
            const std::string name = line.substr(18, line.find(':', 18) - 18);
            ASSERT_EQ(left_out_lines.count(name), 1u) << line;
            EXPECT_EQ(line, left_out_lines.at(name));
        } else {
            EXPECT_TRUE(verbose) << line;
            // One log text per line: none runs on into the next.
            const size_t first = line.find("file_storage ");
            EXPECT_EQ(line.find("file_storage ", first + 1), std::string::npos) << line;
        }
    }
    EXPECT_EQ(warnings, geteuid() != 0 ? 5u : 4u) << res.err;
}

// How a failed job reads: its line, and the reason on standard error.
void expect_failed_job(const fault_run& run, const peers::run_result& res, const fs::path& out,
                       const std::string& description) {
    EXPECT_EQ(json_field(res.out, "description"), description);
    EXPECT_EQ(json_field(res.out, "progress"), "00%");
    const std::string reason = description.rfind("Error: ", 0) == 0
                                   ? description
                                   : "Error: " + out.string() + ": " + description;
    EXPECT_EQ(res.err, reason + "\n");
    (void)run;
}

const fault_row rows[] = {
    {"--out names a record file",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         run.args = t.export_args(run, run.records / "rec_000.bin");
     },
     2, expect_refused},
    {"--out names a record file that failed to load",
     [](cli_faults& t, fault_run& run) {
         damage_a_directory(t, run);
         run.args = t.export_args(run, run.records / "version.bin");
     },
     2, expect_refused},
    {"--out is a link to a record file",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         fs::create_symlink(run.records / "rec_000.bin", run.out / "link.mp4");
         run.args = t.export_args(run, run.out / "link.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         expect_refused(run, res);
         EXPECT_EQ(fs::read_symlink(run.out / "link.mp4"), run.records / "rec_000.bin");
     }},
    {"export-all where an output name is a link to a record file",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         fs::create_symlink(run.records / "rec_000.bin", run.out / "20211208_095816_000.mp4");
         run.args = {"export-all", run.records.string(), run.out.string()};
     },
     2, expect_refused},
    {"SIGTERM during export", [](cli_faults& t, fault_run& run) { t.stop_with(run, SIGTERM); }, 143,
     expect_stopped},
    {"SIGHUP during export", [](cli_faults& t, fault_run& run) { t.stop_with(run, SIGHUP); }, 129,
     expect_stopped},
    {"Ctrl-C during export", [](cli_faults& t, fault_run& run) { t.stop_with(run, SIGINT); }, 130,
     expect_stopped},
    {"a GOP with a frame running past its data",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, false);
         // Version 2 without an index: GOPs from 512, each a 26-byte header
         // and its frames. The first frame of GOP 1 claims more than it has.
         std::string bytes = read_text(files[0].path);
         size_t gop1 = 512 + 26 + encode_frames(files[0].spec.gops[0].frames).size();
         const std::string huge = {'\xF0', '\xF0', '\xF0', '\x7F'};
         bytes.replace(gop1 + 26 + 12, 4, huge);
         std::ofstream(files[0].path, std::ios::binary) << bytes;
         run.mp4 = run.out / "frame.mp4";
         run.frames = 75;
         run.args = t.export_args(run, run.mp4, start_text, "2021-12-08 09:58:20");
     },
     3,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "1 damaged GOP skipped");
         EXPECT_EQ(json_field(res.out, "skipped_gops"), "1");
         EXPECT_EQ(json_field(res.out, "video_frames"), "75");
         EXPECT_EQ(res.err, "Warning: " + run.mp4.string() + ": 1 damaged GOP skipped\n");
     }},
    {"an audio frame whose channels cannot be described",
     [](cli_faults& t, fault_run& run) {
         // The first AAC frame of GOP 0 claims channel configuration 0
         // without a program_config_element: it cannot start the audio
         // track, the next frame does.
         const std::vector<made_file> files = t.recording_of(run, false);
         std::string bytes = read_text(files[0].path);
         size_t at = 512 + 26;
         for (const rec_frame& f : files[0].spec.gops[0].frames) {
             if (f.type == frame_type_aac) {
                 bytes[at + 20 + 2] = static_cast<char>(bytes[at + 20 + 2] & 0xFE);
                 bytes[at + 20 + 3] = static_cast<char>(bytes[at + 20 + 3] & 0x3F);
                 break;
             }
             at += 20 + f.payload.size();
         }
         std::ofstream(files[0].path, std::ios::binary) << bytes;
         run.mp4 = run.out / "audio.mp4";
         run.args = t.export_args(run, run.mp4, start_text, "2021-12-08 09:58:20");
     },
     3,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "1 audio frame dropped");
         EXPECT_EQ(json_field(res.out, "skipped_gops"), "0");
         EXPECT_EQ(res.err, "Warning: " + run.mp4.string() + ": 1 audio frame dropped\n");
     }},
    {"a record file cut shorter while it is exported",
     [](cli_faults& t, fault_run& run) {
         // Unfinished files, as a recorder's open file is: their header
         // gives no length, so the cut is found where the GOPs run out.
         const std::vector<made_file> files = t.recording_of(run, true, false);
         run.mp4 = run.out / "cut.mp4";
         run.args = t.export_args(run, run.mp4);
         run.args.push_back("-v");
         cut_last_file(run, files);
     },
     3,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "skipped_gops"), "1");
         EXPECT_EQ(json_field(res.out, "description"), "1 damaged GOP skipped");
         EXPECT_EQ(json_field(res.out, "video_frames"), std::to_string(run.frames));
         EXPECT_NE(res.err.find("Warning: " + run.mp4.string() + ": 1 damaged GOP skipped\n"),
                   std::string::npos);
     }},
    {"list of a directory with damaged and unreadable *.bin files",
     [](cli_faults& t, fault_run& run) {
         damage_a_directory(t, run);
         run.args = {"list", run.records.string()};
     },
     0, [](const fault_run&, const peers::run_result& res) { expect_left_out_named(res, false); }},
    {"the same with -v: every log line ends its own line",
     [](cli_faults& t, fault_run& run) {
         damage_a_directory(t, run);
         run.args = {"list", run.records.string(), "-v"};
     },
     0, [](const fault_run&, const peers::run_result& res) { expect_left_out_named(res, true); }},
    {"elements of a file that exists but failed to load",
     [](cli_faults& t, fault_run& run) {
         damage_a_directory(t, run);
         run.args = {"elements", run.records.string(), "version.bin"};
     },
     1,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_NE(res.err.find("Error: version.bin failed to load: header invalid (version 9)\n"),
                   std::string::npos)
             << res.err;
         EXPECT_EQ(res.out, "");
     }},
    // Outputs that cannot be written are refused before any job runs.
    {"an output in a directory that does not exist",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         run.args = t.export_args(run, run.out / "missing" / "x.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, "Error: out dir does not exist: " + (run.out / "missing").string() + "\n");
         EXPECT_EQ(res.out, "");
         EXPECT_FALSE(fs::exists(run.out / "missing"));
     }},
    {"an output that is a directory",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         fs::create_directories(run.out / "taken.mp4" / "keep");
         run.args = t.export_args(run, run.out / "taken.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         const fs::path out = run.out / "taken.mp4";
         EXPECT_EQ(res.err, "Error: out file is a directory: " + out.string() + "\n");
         EXPECT_EQ(res.out, "");
         EXPECT_TRUE(fs::is_directory(out / "keep"));
     }},
    {"standard output as the output",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         run.args = t.export_args(run, "-");
     },
     2,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_EQ(res.err,
                   "Error: out file '-': standard output cannot take an MP4; give a file path\n");
         EXPECT_EQ(res.out, "");
     }},
    {"export-all into a directory that does not exist",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         run.args = {"export-all", run.records.string(), (run.out / "missing").string()};
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, "Error: out dir does not exist: " + (run.out / "missing").string() + "\n");
         EXPECT_EQ(res.out, "");
     }},
    {"a job without video over an older file",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         std::ofstream(run.out / "old.mp4") << "an older file";
         run.args = t.export_args(run, run.out / "old.mp4", "2021-12-08 09:59:00");
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         expect_failed_job(run, res, run.out / "old.mp4", "no media data");
         EXPECT_EQ(read_text(run.out / "old.mp4"), "an older file");
     }},
    {"a job with video over an older file",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         std::ofstream(run.out / "replaced.mp4") << "an older file";
         run.mp4 = run.out / "replaced.mp4";
         run.frames = 100;
         run.args = t.export_args(run, run.mp4, start_text, "2021-12-08 09:58:20");
     },
     0, [](const fault_run&, const peers::run_result& res) { EXPECT_EQ(res.err, ""); }},
};

// Every row of the table of faults, one after the other, each in a
// directory of its own.
TEST_F(cli_faults, every_fault_gets_its_mend) {
    REC2MP4_NEED_PEERS();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const fault_row& row = rows[i];
        SCOPED_TRACE(row.name);
        fault_run run;
        run.records = dir / std::to_string(i) / "records";
        run.out = dir / std::to_string(i) / "out";
        fs::create_directories(run.out);
        row.prepare(*this, run);
        const auto before = snapshot(run.records);
        const peers::run_result res =
            run.during ? run_held(run.args, dir / std::to_string(i) / "stdout.txt", export_marker,
                                  run.during)
                       : cli(run.args);
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.exit_code, row.exit_code) << res.err;
        row.judge(run, res);
        EXPECT_EQ(snapshot(run.records), run.records_changed ? run.records_after : before)
            << "the export changed a record file";
        EXPECT_TRUE(parts_in(run.out).empty());
        if (!run.mp4.empty()) {
            const long frames =
                run.frames >= 0 ? run.frames : std::stol("0" + json_field(res.out, "video_frames"));
            EXPECT_TRUE(plays(run.mp4, static_cast<size_t>(frames)));
        }
    }
}

}  // namespace

#endif  // _WIN32
