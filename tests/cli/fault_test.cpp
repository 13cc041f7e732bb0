// Faults a new user meets, end to end through rec2mp4-cli: outputs that
// name record files, signals during an export, damaged and shrinking record
// files, files the catalogue leaves out, outputs that cannot be written;
// and what a hostile or unlucky user tries: outputs and evidence names
// prepared by someone else, record directories that change under the
// export, shells with limits, and streams that change their shape.
// Every case checks that the record files are byte for byte what they were,
// runs within a time limit, and has the MP4 it leaves judged by the peers.
#include <gtest/gtest.h>
// The cases hold a running export through a pipe, send it POSIX signals
// and make links: they run where rec2mp4-cli runs on POSIX.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalog/date_text.h"
#include "cli_fixture.h"
#include "export/output_file.h"
#include "storage/record_format.h"
#include "tests/support/annexb_edit.h"
#include "tests/support/box_walker.h"
#include "tests/support/peers.h"

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

// FNV-1a of a file's bytes.
uint64_t content_hash(const fs::path& path) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : read_text(path)) {
        // The cast to an unsigned byte matters where char is signed: a byte such as 0xF0 would
        // otherwise be widened to a negative number and flip the upper 56 bits of the hash as
        // well.
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// What each entry of a directory holds: a link's target, a file's hash;
// anything else (a FIFO, a device) only by its kind, never read.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // A std::map, so two snapshots compare equal whatever order the directory iterator gave the
    // entries in. The walk doesn't descend: a file inside a subdirectory can change without the
    // snapshot showing it, and a case that needs to know must read that file itself.
    std::map<std::string, std::string> s;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Links are asked for first because is_regular_file() follows them: a link to a record
        // file would be noted as that file's hash, and replacing the link by a copy would go
        // unseen. A link that leads nowhere is noted by its target text as well.
        if (e.is_symlink()) {
            s[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            // Only the contents count. New times, another mode or another inode with the same
            // bytes leave the snapshot as it was.
            s[name] = std::to_string(content_hash(e.path()));
        } else {
            // Opening a FIFO to hash it would block until somebody writes to it, so such entries
            // are told apart by kind alone.
            s[name] = e.is_directory() ? "directory" : "special file";
        }
    }
    return s;
}

// The value text of a key in a one-line JSON object with flat values.
std::string json_field(const std::string& line, const std::string& key) {
    // The opening quote is part of the tag, so "frames" can't match inside "video_frames". The
    // first match in the text wins: given the output of several jobs, the function answers for the
    // first line that has the key.
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    // A missing key and an empty string value both come back as "". A caller that turns the result
    // into a number must allow for that, since std::stol throws on an empty string.
    if (at == std::string::npos)
        return "";
    const size_t from = at + tag.size();
    // A quoted value runs to the next quote and its escapes are left as they stand; any other
    // value ends at the next comma or closing brace. So "video_frames":75, gives 75 and
    // "deleted":"x"} would give x.
    if (line[from] == '"')
        return line.substr(from + 1, line.find('"', from + 1) - from - 1);
    return line.substr(from, line.find_first_of(",}", from) - from);
}

// Judges an MP4 in two steps: ffprobe must read it and count exactly the expected video packets,
// then ffmpeg, GStreamer and MediaInfo must each accept it. The exact count is what shows a lost
// or doubled picture in a file that otherwise plays without complaint.
testing::AssertionResult plays(const fs::path& mp4, size_t video_packets) {
    const peers::probe_result p = peers::ffprobe_file(mp4);
    if (!p.ok)
        return testing::AssertionFailure() << p.error;
    // find() gives a null pointer when there is no video stream. That counts as a failure here
    // even if zero packets are expected, and the message then reports 0.
    if (!p.find("video") || p.find("video")->packets.size() != video_packets) {
        return testing::AssertionFailure()
               << "video packets: " << (p.find("video") ? p.find("video")->packets.size() : 0)
               << ", expected " << video_packets;
    }
    // All three checks run before the loop looks at the first result, because the braced list is
    // built in full. The first failure in the order written is the one returned, with its own
    // message.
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
        // Longer than five characters, so that a file called just ".part" isn't taken for one; the
        // test also keeps size() - 5 from wrapping on short names. For "o.mp4.part" (10
        // characters) the comparison starts at 5 and matches.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            parts.push_back(name);
    }
    return parts;
}

// Runs argv (the CLI with -v, maybe behind a wrapper that execs it) with
// its standard error into a one-page pipe that is read only until `marker`
// (a log text of the export itself) shows up. From then on the CLI blocks
// on its log lines within a few dozen record files, so it is still
// exporting, whatever the machine's speed, when `act` runs; then standard
// error is drained and the CLI waited for.
peers::run_result run_held(const std::vector<std::string>& argv_in, const fs::path& stdout_path,
                           const std::string& marker, const std::function<void(pid_t)>& act) {
    using clock = std::chrono::steady_clock;
    // One deadline covers reading up to the marker, draining and waiting for the exit. The time
    // that act takes runs against it too, though act itself isn't cut short by it.
    const auto deadline = clock::now() + std::chrono::seconds(60);
    peers::run_result r;
    int err_pipe[2];
    if (pipe(err_pipe) != 0)
        return r;
    // A Linux pipe holds 65536 bytes by default, sixteen times as much. With that much room the
    // CLI could write its log and be well ahead, or done, before act runs.
    fcntl(err_pipe[1], F_SETPIPE_SZ, 4096);
    std::vector<char*> argv;
    // The vector borrows the characters of argv_in, which stays alive across the fork. It is built
    // before fork(), so the child has nothing to allocate between fork and exec. execvp finds the
    // end of the list by the null pointer pushed last.
    for (const std::string& a : argv_in)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output goes to a file, not to a second pipe: nobody reads while standard error
        // is held, and a full second pipe would block the CLI at a place the case doesn't intend.
        // Standard input is /dev/null, so the CLI can't wait on a terminal.
        const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        // The child gives up its copy of the reading end. If it kept one, the pipe would still
        // have a reader after the parent had closed its own, and a writer would block instead of
        // being told that nobody reads.
        close(err_pipe[0]);
        execvp(argv[0], argv.data());
        // Reached only if exec failed; 127 is what a shell reports for a command it can't run.
        // _exit, not exit, so that the copy of the test process doesn't flush inherited buffers or
        // run exit handlers a second time.
        _exit(127);
    }
    // The parent must drop its writing end. read() reports the end of the pipe only when every
    // writer has closed it, so with this one open the final drain would run on to the deadline.
    close(err_pipe[1]);
    // Reads standard error in one of two ways: until the marker is in the collected text, leaving
    // the rest in the pipe, or until the end of the pipe. The whole text is searched each time, so
    // a marker split over two reads is still found. Both ways give up at the deadline.
    const auto read_some = [&](bool until_marker) {
        char buf[65536];
        while (clock::now() < deadline &&
               !(until_marker && r.err.find(marker) != std::string::npos)) {
            // The 100 ms timeout brings the loop back to its deadline test even when the CLI
            // writes nothing. A timeout and an interrupted poll are treated alike: try again.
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
    // While act runs nothing reads the pipe, so act must not wait for the CLI to finish: the CLI
    // may be blocked on a log line and would never get there. If the marker never came, act is not
    // called at all and whatever it would have set stays unset.
    if (r.err.find(marker) != std::string::npos)
        act(pid);
    read_some(false);
    close(err_pipe[0]);
    int status = 0;
    pid_t done = 0;
    // Polling with WNOHANG every 10 ms keeps the wait inside the deadline, which a plain waitpid
    // wouldn't. done is 0 while the child still runs and the pid once it has ended.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && clock::now() < deadline)
        usleep(10000);
    // Still running at the deadline: SIGKILL can't be caught or ignored, so the blocking waitpid
    // that follows returns and leaves no zombie behind.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.timed_out = true;
    } else if (WIFEXITED(status)) {
        // Set only after an ordinary exit. A CLI killed by a signal leaves exit_code at its
        // initial value, so a row that expects 143 asks for a CLI that caught SIGTERM and then
        // exited by itself with 128 + 15.
        r.exit_code = WEXITSTATUS(status);
    }
    r.out = read_text(stdout_path);
    return r;
}

// The text is part of the verbose log, so a row that sets `during` must also pass -v. If the CLI's
// wording changes, this constant has to change with it, or no held case will ever get to its
// `during`.
constexpr const char* export_marker = "local file read complete";
// The long recording lasts 400 s from 09:58:16 and ends at 10:04:56, so this time lies past the
// end of either recording. It serves where a range should reach beyond the footage, or where
// nothing has been made yet.
constexpr const char* to_text = "2021-12-08 10:05:00";

// One case as a new user meets it: the record directory, the outputs and
// the command it prepares, and what must hold afterwards beyond what every
// case checks (no timeout, the exit code, record files unchanged, no part
// left, the MP4 judged by the peers).
struct fault_run {
    fs::path records;  // this case's record directory
    fs::path out;      // and its output directory
    // What follows the program's name; run_rows puts the wrapper and cli_path() in front.
    std::vector<std::string> args;
    std::vector<std::string> wrapper;   // run in front of the CLI, which it execs
    // May hold a reference to the fault_run it belongs to, which lives in run_rows until the row
    // has been judged. It must not hold references to locals of the row's prepare function, which
    // has returned by the time this runs.
    std::function<void(pid_t)> during;  // set: run held, this mid-export
    peers::run_result during_result;    // what `during` ran, for the judge
    fs::path mp4;                       // the MP4 the case leaves; empty: none
    long frames = -1;                   // its video packets; -1: as the JSON line says
    bool records_changed = false;       // `during` changed them: compare with that
    std::map<std::string, std::string> records_after;
    // The text mapped to a name is what snapshot() says of it: a hash, "-> target", "directory" or
    // "special file". For a directory that proves only that it is still one, not what is in it.
    std::map<std::string, std::string> out_kept;  // entries of out that must stay as they were
};

// The fixture the rows work through. Rows are plain lambdas outside the class, so the
// using-declarations make the base class's members public here. Helpers fill in a fault_run, and
// run_rows carries it out and checks it.
class cli_faults : public cli_records {
  public:
    using cli_records::cli;
    using cli_records::made_end_pts;
    using cli_records::make;
    using cli_records::records;
    // The 4 s recording, or a long one: 200 files of two 1 s GOPs, far
    // more log text than the held pipe takes.
    std::vector<made_file> recording_of(fault_run& run, bool long_one, bool finished = true) {
        // make() writes into the fixture's `records`, so it has to point at this case's directory
        // first.
        records = run.records;
        // Without a stored index the GOPs follow the 512-byte header directly, which is the layout
        // that gop_at and cut_last_file count on. The plain recording has four GOPs of 25
        // pictures; a hundred repeats give 400 GOPs, at two a file 200 files, rec_000.bin to
        // rec_199.bin.
        return make("rec", 0, [&](maker_options& o) {
            o.index = rec_index::none;
            o.finished = finished;
            if (long_one) {
                o.repeat = 100;
                o.gops_per_file = 2;
            }
        });
    }
    // An export of the case's recording, to its end unless told otherwise
    // (a range past the footage would be reported as one).
    std::vector<std::string> export_args(const fault_run& run, const fs::path& out,
                                         const std::string& from = start_text,
                                         const std::string& to = "") {
        // Three cases: an end given by the caller is used as it is; with nothing made yet it is
        // to_text; otherwise it is the end of the footage cut down to a whole second, so 12345 ms
        // becomes 12000. The value is read at the moment of the call, so make the recordings
        // before asking for the arguments.
        const std::string end = !to.empty()         ? to
                                : made_end_pts == 0 ? std::string(to_text)
                                                    : format_pts_text(made_end_pts / 1000 * 1000);
        return {"export", run.records.string(), "--start", from, "--end", end,
                "--out",  out.string(),         "--json"};
    }
    // Shared by every row that sends a signal to a single export. It sets records, mp4, args and
    // during but not frames: a row that expects the export to run on regardless sets frames to
    // long_frames afterwards and adds a wrapper that ignores the signal.
    void stop_with(fault_run& run, int signo) {
        recording_of(run, true);
        run.mp4 = run.out / "stopped.mp4";
        run.args = export_args(run, run.mp4);
        run.args.push_back("-v");
        // The signal number is copied into the lambda, since stop_with has returned when it runs.
        // The pid is that of the process run_held forked; a wrapper that execs the CLI keeps it,
        // so the signal reaches the CLI itself.
        run.during = [signo](pid_t pid) { kill(pid, signo); };
    }
    // Named with `struct` because fault_row is defined only after the class: its members take a
    // cli_faults& in turn.
    void run_rows(const struct fault_row* table, size_t count);
};

// One line of a table: prepare fills in the fault_run, run_rows runs the command, judge looks at
// the result. The lambdas of the tables capture nothing, so anything judge needs from prepare has
// to travel in the fault_run.
struct fault_row {
    const char* name;
    // A failed ASSERT in here, or in judge, leaves only that function; run_rows still goes on with
    // the row and its common checks.
    std::function<void(cli_faults&, fault_run&)> prepare;
    // The tables use 0 for a command that did its work, 1 for a job or command that failed, 2 for
    // a request refused before any job ran, 3 for an MP4 made with something skipped, dropped or
    // cut short, and 128 plus the signal number after a signal, so 130 for SIGINT (2).
    int exit_code;
    std::function<void(const fault_run&, const peers::run_result&)> judge;
};

const std::string refused = "Error: out file is a record file\n";
// A hundred repeats of the plain recording's 100 pictures.
const int long_frames = 100 * 100;

// Refused, after the lines that name the files the load left out.
void expect_refused(const fault_run&, const peers::run_result& res) {
    // The refusal must be the last line. What may come before it is only the load's warnings,
    // which a directory with damaged files gives; for a directory in order the loop below has
    // nothing to check. The ASSERT is there because back() of an empty vector is undefined.
    const std::vector<std::string> lines = lines_of(res.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back() + "\n", refused);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("Warning: left out ", 0), 0u) << lines[i];
    // Rows pass --json, yet there is no line for the job: the refusal comes before one exists.
    EXPECT_EQ(res.out, "");
}

// The stopped job's line says where it got to: "interrupted at <recording
// time>, <exported> of <requested> s", the exported seconds those the MP4
// lasts, the time that far from the start, as its presented_end says.
void expect_stopped(const fault_run& run, const peers::run_result& res) {
    ASSERT_EQ(lines_of(res.out).size(), 1u) << res.out;
    EXPECT_EQ(json_field(res.out, "out_path"), run.mp4.string());
    EXPECT_EQ(json_field(res.out, "deleted"), "false");
    EXPECT_EQ(json_field(res.out, "interrupted"), "true");
    // Strictly between none and all: more than 0 shows that the signal met a running export, fewer
    // than 10000 that it didn't simply run to its end. An absent field would make std::stol throw,
    // which fails the test too.
    const long frames = std::stol(json_field(res.out, "video_frames"));
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, long_frames) << "stopped before the end";

    const std::string description = json_field(res.out, "description");
    const std::string at = json_field(res.out, "presented_end");
    double exported = 0, requested = 0;
    // The description is compared against the line's own presented_end, so the two fields have to
    // name the same time. What follows the head is read as two numbers: "5.0 of 400.0 s" gives 5
    // exported and 400 requested.
    const std::string head = "interrupted at " + at + ", ";
    ASSERT_EQ(description.rfind(head, 0), 0u) << description;
    ASSERT_EQ(std::sscanf(description.c_str() + head.size(), "%lf of %lf s", &exported, &requested),
              2)
        << description;
    // Both sides come from the CLI, one in seconds and one in milliseconds: 400 s must stand
    // beside a length_ms of 400000.
    EXPECT_DOUBLE_EQ(requested * 1000, std::stod(json_field(res.out, "length_ms")));
    const peers::probe_result p = peers::ffprobe_file(run.mp4);
    ASSERT_TRUE(p.ok) << p.error;
    // Here the claim is held against the file itself: ffprobe's duration may differ from the
    // reported seconds by up to 100 ms.
    EXPECT_NEAR(exported * 1000, static_cast<double>(p.duration_ms), 100.0);
    // parse_time_text counts whole seconds, hence the factor of 1000, and hence a tolerance of a
    // full second in the comparison below.
    const int64_t from_start = (parse_time_text(at) - parse_time_text(start_text)) * 1000;
    EXPECT_NEAR(static_cast<double>(from_start), exported * 1000, 1000.0);
}

// The last file's second GOP: the held export cannot have reached it. An
// unfinished file may only grow, so the job ends at that file.
void cut_last_file(fault_run& run, const std::vector<made_file>& files) {
    const made_file& last = files.back();
    // The 512-byte file header, then GOP 0 with its 26-byte header and its encoded frames: the sum
    // is where the header of GOP 1 starts.
    const size_t second_gop = 512 + 26 + encode_frames(last.spec.gops[0].frames).size();
    // Counts the pictures of both GOPs of the last file, not only of the one that is cut, because
    // the job ends at that file and takes nothing from it. That is 50 pictures, so 9950 of 10000
    // are expected.
    long lost = 0;
    for (const rec_gop& g : last.spec.gops) {
        for (const rec_frame& f : g.frames)
            lost += f.type != frame_type_aac;
    }
    run.frames = long_frames - lost;
    // The path and the offset are copied because `files` belongs to the row's prepare function and
    // is gone when this runs; only run may be held by reference.
    run.during = [&run, path = last.path, second_gop](pid_t) {
        // The cut leaves GOP 1 its 26-byte header and 74 bytes of frames, so the file ends in the
        // middle of a GOP. It stays the same file under the same name, merely shorter.
        fs::resize_file(path, second_gop + 100);
        run.records_changed = true;
        // Taken right after the cut, while the export is still held. From here on the comparison
        // is with this state, so a change the export itself made to a record file would still be
        // found.
        run.records_after = snapshot(run.records);
    };
}

// Damaged and odd *.bin files beside a good one.
void damage_a_directory(cli_faults& t, fault_run& run) {
    // Adds four entries that can't be loaded beside the good rec_000.bin, and a fifth when not run
    // as root. left_out_lines holds the warning for each of them; an entry added here needs its
    // line there and a new count in expect_left_out_named.
    t.recording_of(run, false);
    std::string bytes = read_text(run.records / "rec_000.bin");
    std::string version = bytes;
    // The byte at offset 4 holds the version. Everything else is a copy of the good file, so the
    // version alone is what keeps this one out.
    version[4] = 9;
    std::ofstream(run.records / "version.bin", std::ios::binary) << version;
    std::ofstream(run.records / "short.bin", std::ios::binary) << bytes.substr(0, 100);
    fs::create_directories(run.records / "dir.bin");
    // gone.bin is never made, so the link matches *.bin by name but leads to nothing.
    fs::create_symlink(run.records / "gone.bin", run.records / "dangling.bin");
    if (geteuid() != 0) {  // root reads whatever the mode says
        // The contents are those of the good file: only the missing permission keeps it out of the
        // catalogue.
        std::ofstream(run.records / "locked.bin") << bytes;
        fs::permissions(run.records / "locked.bin", fs::perms::none);
    }
}

// Keyed by file name so that the warnings may come in any order.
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
            // 18 is the length of "Warning: left out ", and the name runs from there to the next
            // colon: "Warning: left out short.bin: header cut short" gives "short.bin". The ASSERT
            // below keeps at() from throwing on a name that isn't in the map.
            const std::string name = line.substr(18, line.find(':', 18) - 18);
            ASSERT_EQ(left_out_lines.count(name), 1u) << line;
            EXPECT_EQ(line, left_out_lines.at(name));
        } else {
            // Without -v standard error may hold nothing but the warnings; with it, log lines are
            // allowed between them.
            EXPECT_TRUE(verbose) << line;
            // One log text per line: none runs on into the next.
            const size_t first = line.find("file_storage ");
            // Looks for a second log text in the same line. If the line has none at all, first is
            // npos, first + 1 wraps round to 0 and the search covers the whole line again, with
            // npos once more as the result.
            EXPECT_EQ(line.find("file_storage ", first + 1), std::string::npos) << line;
        }
    }
    // locked.bin is made only for users other than root, hence four or five.
    EXPECT_EQ(warnings, geteuid() != 0 ? 5u : 4u) << res.err;
}

// How a failed job reads: its line, and the reason on standard error.
void expect_failed_job(const fault_run& run, const peers::run_result& res, const fs::path& out,
                       const std::string& description) {
    // For jobs that ran and failed, unlike expect_refused: there is a JSON line with a
    // description, and standard error repeats the reason in full.
    EXPECT_EQ(json_field(res.out, "description"), description);
    EXPECT_EQ(json_field(res.out, "progress"), "00%");
    // A description that starts with "Error: " already says which file it means and is printed as
    // it is. Any other gets the output's path in front: "no media data" becomes "Error:
    // <out>/old.mp4: no media data".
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
         // version.bin fails to load and so is not among the listed recordings, but it still
         // counts as a record file when it is named as an output.
         damage_a_directory(t, run);
         run.args = t.export_args(run, run.records / "version.bin");
     },
     2, expect_refused},
    {"--out is a link to a record file",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // The path given lies in the output directory and ends in .mp4; only following the link
         // shows that it is a record file. The judge also checks that the link itself was not
         // replaced.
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
         // The name export-all derives from the recording's start, 2021-12-08 09:58:16.000. The
         // user never typed it, so the check has to cover derived names as well as given ones.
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
    {"Ctrl-C during export-all: every job has its line, those not started say so",
     [](cli_faults& t, fault_run& run) {
         // export-all makes one job of each record file, so the long recording gives 200 short
         // jobs and the signal lands among the first of them.
         t.recording_of(run, true);
         run.args = {"export-all", run.records.string(), run.out.string(), "--json", "-v"};
         run.during = [](pid_t pid) { kill(pid, SIGINT); };
     },
     130,
     [](const fault_run&, const peers::run_result& res) {
         const std::vector<std::string> lines = lines_of(res.out);
         ASSERT_EQ(lines.size(), 200u) << "one line per job";
         size_t first = 0;
         // Finds the boundary: `first` becomes the index of the first job that was never started.
         // Every line from there on must say so too, which shows that no later job was begun after
         // the signal.
         while (first < lines.size() && json_field(lines[first], "description") != "not started")
             ++first;
         ASSERT_GT(first, 0u);
         ASSERT_LT(first, lines.size()) << "stopped before the last job";
         for (size_t i = 0; i < lines.size(); ++i) {
             SCOPED_TRACE(lines[i]);
             const std::string description = json_field(lines[i], "description");
             const fs::path mp4 = json_field(lines[i], "out_path");
             if (i >= first) {
                 EXPECT_EQ(description, "not started");
                 EXPECT_EQ(json_field(lines[i], "progress"), "00%");
                 EXPECT_EQ(json_field(lines[i], "video_frames"), "0");
                 EXPECT_EQ(json_field(lines[i], "deleted"), "false");
                 EXPECT_FALSE(fs::exists(mp4));
             } else if (i + 1 == first && description.rfind("interrupted at ", 0) == 0) {
                 // Only the job just before the boundary may be cut short, and it needn't be: a
                 // signal that arrives between two jobs leaves that one complete, and it is then
                 // judged by the branch below like the earlier ones.
                 EXPECT_EQ(json_field(lines[i], "interrupted"), "true");
                 EXPECT_TRUE(peers::ffprobe_file(mp4).ok);
             } else {
                 EXPECT_EQ(description, "");
                 EXPECT_EQ(json_field(lines[i], "interrupted"), "false");
             }
         }
     }},
    {"a GOP with a frame running past its data",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, false);
         // Version 2 without an index: GOPs from 512, each a 26-byte header
         // and its frames. The first frame of GOP 1 claims more than it has.
         std::string bytes = read_text(files[0].path);
         // The offset of GOP 1's header, worked out from the spec and not from the bytes. It holds
         // as long as edits keep the lengths, which is why four bytes are replaced by exactly
         // four.
         size_t gop1 = 512 + 26 + encode_frames(files[0].spec.gops[0].frames).size();
         // The length is stored low byte first, so these four bytes read as 0x7FF0F0F0, about 2.1
         // billion: far beyond the file, yet still positive as a signed 32-bit number.
         const std::string huge = {'\xF0', '\xF0', '\xF0', '\x7F'};
         // 26 bytes skip the GOP header, 12 more lead to the payload length within the first
         // frame's 20-byte header.
         bytes.replace(gop1 + 26 + 12, 4, huge);
         std::ofstream(files[0].path, std::ios::binary) << bytes;
         run.mp4 = run.out / "frame.mp4";
         // The damage is in the GOP's first frame, so nothing of the GOP can be kept: 100 - 25 =
         // 75. Damage in the last frame instead cuts the GOP short, as a later case shows.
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
         // Starts at the first frame of GOP 0 and steps from frame to frame, 20 bytes of header
         // plus the payload each time, until the first audio frame.
         size_t at = 512 + 26;
         for (const rec_frame& f : files[0].spec.gops[0].frames) {
             if (f.type == frame_type_aac) {
                 // ADTS keeps the three bits of the channel configuration in the lowest bit of
                 // byte 2 and the top two bits of byte 3. Masking with 0xFE and 0x3F clears just
                 // those: stereo, 010, is 0x80 in byte 3 and becomes 0. The 20 steps over the
                 // record file's own frame header.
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
         // Sets run.frames and run.during from the made files' specs, so it needs them as they
         // were written.
         cut_last_file(run, files);
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         const std::string text =
             "open record file failed: rec_199.bin: shrank since it was listed";
         EXPECT_EQ(json_field(res.out, "description"), text);
         EXPECT_EQ(json_field(res.out, "deleted"), "false") << "what was exported stays";
         EXPECT_EQ(json_field(res.out, "video_frames"), std::to_string(run.frames));
         // Searched for, not compared whole, because -v puts log lines round it.
         EXPECT_NE(res.err.find("Error: " + run.mp4.string() + ": " + text + "\n"),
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
         // The file asked for exists but isn't in the catalogue. The answer must give the reason
         // it failed to load; the warnings for the other files may stand beside it.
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
         EXPECT_EQ(res.err,
                   "Error: out dir does not exist: " + (run.out / "missing").string() + "\n");
         EXPECT_EQ(res.out, "");
         // A refusal must not create the directory it complains about.
         EXPECT_FALSE(fs::exists(run.out / "missing"));
     }},
    {"an output that is a directory",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // The subdirectory is a witness: had the directory been removed and made again, "keep"
         // would be gone.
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
         EXPECT_EQ(res.err,
                   "Error: out dir does not exist: " + (run.out / "missing").string() + "\n");
         EXPECT_EQ(res.out, "");
     }},
    {"a job without video over an older file it may replace",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         std::ofstream(run.out / "old.mp4") << "an older file";
         // The recording ends at 09:58:20, so a range that starts at 09:59:00 holds no footage.
         // --overwrite permits replacing the old file, but with no MP4 to put in its place the old
         // one must survive.
         run.args = t.export_args(run, run.out / "old.mp4", "2021-12-08 09:59:00", to_text);
         run.args.push_back("--overwrite");
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         expect_failed_job(run, res, run.out / "old.mp4", "no media data");
         EXPECT_EQ(read_text(run.out / "old.mp4"), "an older file");
     }},
    {"a job with video over an older file it may replace",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // Thirteen bytes of text could never pass plays(), so the check of run.mp4 in run_rows
         // also proves that the file was replaced.
         std::ofstream(run.out / "replaced.mp4") << "an older file";
         run.mp4 = run.out / "replaced.mp4";
         run.frames = 100;
         run.args = t.export_args(run, run.mp4, start_text, "2021-12-08 09:58:20");
         run.args.push_back("--overwrite");
     },
     0, [](const fault_run&, const peers::run_result& res) { EXPECT_EQ(res.err, ""); }},
};

// Every row of a table of faults, one after the other, each in a
// directory of its own.
void cli_faults::run_rows(const fault_row* table, size_t count) {
    // For each row in turn: make the directories, prepare, take a snapshot of the records, run,
    // judge, then the checks common to all rows. Everything a row leaves on disk lies under its
    // own index, so rows don't see one another's files.
    for (size_t i = 0; i < count; ++i) {
        const fault_row& row = table[i];
        SCOPED_TRACE(row.name);
        fault_run run;
        run.records = dir / std::to_string(i) / "records";
        run.out = dir / std::to_string(i) / "out";
        fs::create_directories(run.out);
        fs::create_directories(run.records);
        records = run.records;  // where make() writes
        // Otherwise export_args could take the end of the previous row's recording as this row's
        // range.
        made_end_pts = 0;
        row.prepare(*this, run);
        // Taken after prepare, so damage that a case has set up belongs to the state that must not
        // change.
        const auto before = snapshot(run.records);
        // The finished order is wrapper, CLI, arguments. For "sh -c SCRIPT" that makes the CLI's
        // path the script's $0 and the arguments its "$@".
        std::vector<std::string> argv = run.wrapper;
        argv.push_back(cli_path());
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        // Only a row with `during` pays for the held run. Its stdout.txt goes beside the output
        // directory, not into it, so the checks of that directory never meet it.
        const peers::run_result res =
            run.during
                ? run_held(argv, dir / std::to_string(i) / "stdout.txt", export_marker, run.during)
                : peers::run(argv, 60);
        EXPECT_FALSE(res.timed_out);
        EXPECT_EQ(res.exit_code, row.exit_code) << res.err;
        // Before the common checks, and one row needs it so: it put leftover parts into the output
        // directory itself and its judge removes them, without which the check for parts below
        // would fail.
        row.judge(run, res);
        EXPECT_EQ(snapshot(run.records), run.records_changed ? run.records_after : before)
            << "the export changed a record file";
        EXPECT_TRUE(parts_in(run.out).empty());
        const auto out_now = snapshot(run.out);
        for (const auto& [name, was] : run.out_kept) {
            // A name that has vanished compares as "gone", which no snapshot text equals, so
            // removal is reported just like replacement.
            EXPECT_EQ(out_now.count(name) ? out_now.at(name) : "gone", was)
                << name << " was replaced";
        }
        if (!run.mp4.empty()) {
            // The "0" in front makes an absent field read as 0 instead of making std::stol throw;
            // since stol reads decimal here, "075" is still 75. With several jobs the field is
            // that of the first line.
            const long frames =
                run.frames >= 0 ? run.frames : std::stol("0" + json_field(res.out, "video_frames"));
            EXPECT_TRUE(plays(run.mp4, static_cast<size_t>(frames)));
        }
    }
}

TEST_F(cli_faults, every_fault_gets_its_mend) {
    REC2MP4_NEED_PEERS();
    // The count comes from the array itself, so a new row needs no other change.
    run_rows(rows, sizeof rows / sizeof rows[0]);
}

// ---- What a hostile or unlucky user tries --------------------------------

// Rewrites a file's bytes in place (the same file, as `cp` over it does).
void edit_bytes(const fs::path& path, const std::function<void(std::string&)>& change) {
    // The read must be finished before the stream is opened, because opening with trunc empties
    // the file. Changes that keep the length leave the offsets from gop_at valid.
    std::string bytes = read_text(path);
    change(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Counts the pictures of the files from `from` up to but not including `to`, stopping at the end
// of the vector. In the long recording 0 to 150 gives 150 times 50, that is 7500.
long video_frames_in(const std::vector<made_file>& files, size_t from, size_t to) {
    long n = 0;
    for (size_t i = from; i < to && i < files.size(); ++i) {
        for (const rec_gop& g : files[i].spec.gops) {
            for (const rec_frame& f : g.frames)
                n += f.type != frame_type_aac;
        }
    }
    return n;
}

// Where GOP k of a version-2 file without an index starts: its header.
size_t gop_at(const made_file& file, size_t k) {
    // Offset 512 for k = 0, then 26 bytes of header and the encoded frames for each GOP passed
    // over. The sizes come from the spec, so the answer holds only while the file still has the
    // layout it was written with; k may not exceed the number of GOPs.
    size_t at = 512;
    for (size_t i = 0; i < k; ++i)
        at += 26 + encode_frames(file.spec.gops[i].frames).size();
    return at;
}

// Runs a command of the peers with the out directory as its working one.
peers::run_result in_out_dir(const fault_run& run, const std::string& command) {
    // The directory is handed to the shell as $0 and quoted there, so blanks or quotes in it do no
    // harm; command is pasted in as shell text. The change of directory is needed because the
    // .sha256 file names its MP4 without a path.
    return peers::run({"sh", "-c", "cd \"$0\" && " + command, run.out.string()}, 60);
}

// The long recording once more, a day later, in a directory of its own:
// files of the same names and sizes holding other footage.
std::vector<made_file> next_day_recording(cli_faults& t, const fault_run& run) {
    // make() writes wherever `records` points, so it is turned to a sibling directory, which the
    // export never scans, and back again below. Afterwards made_end_pts is that of the next day; a
    // caller that needs the first recording's end must save it beforehand.
    t.records = run.records.parent_path() / "next_day";
    // 86400000 ms is one day. The other options repeat those of the long recording, which is what
    // makes the names and sizes agree.
    std::vector<made_file> files = t.make("rec", 86400000, [](maker_options& o) {
        o.index = rec_index::none;
        o.repeat = 100;
        o.gops_per_file = 2;
    });
    t.records = run.records;
    return files;
}

const std::string evidence_out = "o.mp4";

const fault_row untouchable_rows[] = {
    {"a hard link of a record file at NAME.json, a link to another at NAME.sha256",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         t.make("other", 10000, [](maker_options& o) { o.index = rec_index::none; });
         // A hard link is simply a second name of the same file: there is no link to resolve and
         // the paths have nothing in common, so only the file's identity or its contents can tell.
         // The other evidence name is a symbolic link to a different record file.
         fs::create_hard_link(run.records / "rec_000.bin", run.out / "o.mp4.json");
         fs::create_symlink(run.records / "other_000.bin", run.out / "o.mp4.sha256");
         run.args = t.export_args(run, run.out / evidence_out);
         run.args.push_back("--evidence");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         expect_refused(run, res);
         // The evidence names are checked before any work, so not even the MP4 is there.
         EXPECT_FALSE(fs::exists(run.out / evidence_out));
         EXPECT_TRUE(fs::is_symlink(run.out / "o.mp4.sha256"));
     }},
    {"links to other files at the evidence names are replaced, never followed",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         std::ofstream(run.out / "victim.json") << "keep";
         std::ofstream(run.out / "victim.sha256") << "keep";
         fs::create_symlink(run.out / "victim.json", run.out / "o.mp4.json");
         // One name is a symbolic link and the other a hard link, because writing in place would
         // reach the victim through either of them.
         fs::create_hard_link(run.out / "victim.sha256", run.out / "o.mp4.sha256");
         run.mp4 = run.out / evidence_out;
         run.args = t.export_args(run, run.mp4);
         run.args.push_back("--evidence");
         run.args.push_back("--overwrite");
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, "");
         EXPECT_EQ(read_text(run.out / "victim.json"), "keep");
         EXPECT_EQ(read_text(run.out / "victim.sha256"), "keep");
         EXPECT_FALSE(fs::is_symlink(run.out / "o.mp4.json"));
         // A count of 1 means that the name now belongs to a new file. Had the old one been
         // rewritten, it would still share its inode with victim.sha256.
         EXPECT_EQ(fs::hard_link_count(run.out / "o.mp4.sha256"), 1u);
         const peers::run_result sums = in_out_dir(run, "sha256sum -c o.mp4.sha256");
         EXPECT_EQ(sums.out, "o.mp4: OK\n") << sums.err;
     }},
    {"--out an existing FIFO",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // Opening a FIFO for writing blocks until a reader turns up, and here none ever does: the
         // kind of file has to be checked before it is opened.
         ASSERT_EQ(mkfifo((run.out / "fifo.mp4").c_str(), 0600), 0);
         run.args = t.export_args(run, run.out / "fifo.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, "Error: out file is not a regular file\n");
         EXPECT_EQ(res.out, "");
         EXPECT_EQ(fs::status(run.out / "fifo.mp4").type(), fs::file_type::fifo);
     }},
    {"--out a link to /proc/self/fd/1 (the CLI's standard output, a pipe)",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // /proc/self is resolved by whoever opens it, so for the CLI the link leads to its own
         // standard output. Being a link, it also has to be judged by what it leads to.
         fs::create_symlink("/proc/self/fd/1", run.out / "stdout.mp4");
         run.args = t.export_args(run, run.out / "stdout.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, "Error: out file is not a regular file\n");
         EXPECT_TRUE(fs::is_symlink(run.out / "stdout.mp4"));
     }},
    {"--out an existing device node",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // A node of the null device of our own, where only root may make one.
         if (mknod((run.out / "null.mp4").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
             // Without the right to make a device node the row still tests something that is not a
             // regular file; the message expected is the same for both.
             ASSERT_EQ(mkfifo((run.out / "null.mp4").c_str(), 0600), 0);
         }
         run.args = t.export_args(run, run.out / "null.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, "Error: out file is not a regular file\n");
         EXPECT_NE(fs::status(run.out / "null.mp4").type(), fs::file_type::regular);
     }},
    {"a second export to the name another export is writing",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, true);
         run.mp4 = run.out / "same.mp4";
         run.args = t.export_args(run, run.mp4);
         run.args.push_back("--evidence");
         run.args.push_back("-v");
         run.during = [&run, &t](pid_t) {
             // Runs while the first export is stuck on its log and so still has hold of the name.
             // No -v here: the judge compares this run's standard error with a single line.
             std::vector<std::string> second = t.export_args(run, run.mp4);
             second.insert(second.begin(), cli_path());
             run.during_result = peers::run(second, 60);
         };
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         const peers::run_result& second = run.during_result;
         // Exit code 1 and a JSON line, not a refusal with 2: the clash is found by the job
         // itself, not by the check of the arguments.
         EXPECT_EQ(second.exit_code, 1) << second.err;
         const std::string busy =
             "Error: out file[" + run.mp4.string() + "] is being written by another export";
         EXPECT_EQ(json_field(second.out, "description"), busy);
         EXPECT_EQ(second.err, busy + "\n");
         EXPECT_EQ(json_field(res.out, "description"), "");
         // The evidence describes the MP4 of the export that wrote it.
         const peers::run_result sums = in_out_dir(run, "sha256sum -c same.mp4.sha256");
         EXPECT_EQ(sums.out, "same.mp4: OK\n") << sums.err;
         const peers::run_result verified =
             peers::run({cli_path(), "verify", (run.out / "same.mp4.json").string()}, 60);
         EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
         EXPECT_FALSE(fs::exists(lock_path_of(run.mp4))) << "the lock goes with its export";
     }},
    {"a lock file and a hundred parts left by killed exports",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         run.mp4 = run.out / "again.mp4";
         // The lock file exists but no process holds it, so its mere presence must not stop the
         // export. With it the first hundred names for a part are taken too, and the export has to
         // find another or reuse one without disturbing these.
         std::ofstream(lock_path_of(run.mp4)) << "";
         std::ofstream(run.out / "again.mp4.part") << "left";
         for (int n = 2; n <= 100; ++n)
             std::ofstream(run.out / ("again.mp4." + std::to_string(n) + ".part")) << "left";
         run.args = t.export_args(run, run.mp4);
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "");
         // One of the hundred is read as a sample, to see that the export didn't write into a part
         // it had not made.
         EXPECT_EQ(read_text(run.out / "again.mp4.57.part"), "left");
         // The parts left behind are the case's own; the export left none.
         for (int n = 1; n <= 100; ++n) {
             // The first part carries no number; the others run from 2 to 100, as they were made
             // above.
             const std::string name =
                 n == 1 ? "again.mp4.part" : "again.mp4." + std::to_string(n) + ".part";
             fs::remove(run.out / name);
         }
     }},
};

TEST_F(cli_faults, files_it_must_never_touch) {
    REC2MP4_NEED_PEERS();
    run_rows(untouchable_rows, sizeof untouchable_rows / sizeof untouchable_rows[0]);
}

// ---- Nothing replaced unasked --------------------------------------------

const std::string older = "an older file";
// The name export-all gives the case's recording.
const std::string first_name = "20211208_095816_000.mp4";

void expect_exists_refusal(const fault_run&, const peers::run_result& res, const fs::path& path) {
    EXPECT_EQ(res.err, "Error: out file exists: " + path.string() + " (use --overwrite)\n");
    EXPECT_EQ(res.out, "");
}

// Something that stands at an output's name before the export, kept as it is.
void stands_there(fault_run& run, const std::string& name, const std::string& text = older) {
    std::ofstream(run.out / name, std::ios::binary) << text;
    // Remembered in the form run_rows will compare, so call this once the file is in its final
    // state.
    run.out_kept[name] = snapshot(run.out)[name];
}

// The one JSON line of an export-all run into a directory that held its name.
void expect_named_anew(const fault_run& run, const peers::run_result& res,
                       const std::string& taken) {
    // Expects run.mp4 to be the new name. `taken` is the name that was in the way, which may be a
    // sidecar's and not the MP4's. The change of name is told in the description only: it is no
    // warning, and standard error stays empty.
    ASSERT_EQ(lines_of(res.out).size(), 1u) << res.out;
    EXPECT_EQ(json_field(res.out, "out_path"), run.mp4.string());
    EXPECT_EQ(json_field(res.out, "description"), taken + " already exists, not replaced");
    EXPECT_EQ(res.err, "");
}

const fault_row nothing_replaced_rows[] = {
    {"--out names a file that exists",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         stands_there(run, "precious.mp4");
         run.args = t.export_args(run, run.out / "precious.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         expect_exists_refusal(run, res, run.out / "precious.mp4");
     }},
    {"--out a link that leads nowhere",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // An existence test that follows links answers "no" here, since gone.mp4 was never made.
         // The link has to be looked at itself, or it would be replaced, or written through,
         // unasked.
         fs::create_symlink(run.out / "gone.mp4", run.out / "dangling.mp4");
         run.args = t.export_args(run, run.out / "dangling.mp4");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         expect_exists_refusal(run, res, run.out / "dangling.mp4");
         EXPECT_TRUE(fs::is_symlink(run.out / "dangling.mp4"));
     }},
    {"--evidence where the manifest of an earlier export is there",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // Only the manifest stands there and the MP4's own name is free, yet the whole request is
         // refused, so a new MP4 never ends up beside an older manifest.
         stands_there(run, "o.mp4.json", "{}");
         run.args = t.export_args(run, run.out / evidence_out);
         run.args.push_back("--evidence");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         expect_exists_refusal(run, res, run.out / "o.mp4.json");
         EXPECT_FALSE(fs::exists(run.out / evidence_out));
     }},
    {"--srt where NAME.srt is there",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // A subtitle file takes the place of the extension, o.mp4 to o.srt, whereas evidence
         // names are added to the full name, o.mp4.json.
         stands_there(run, "o.srt");
         run.args = t.export_args(run, run.out / "o.mp4");
         run.args.push_back("--srt");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         expect_exists_refusal(run, res, run.out / "o.srt");
         EXPECT_FALSE(fs::exists(run.out / "o.mp4"));
     }},
    {"export-all --srt where only the name's sidecar is there",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         stands_there(run, "20211208_095816_000.srt");
         // The MP4's name is free, but it moves to _2 along with its sidecar so that the two keep
         // a common stem.
         run.mp4 = run.out / "20211208_095816_000_2.mp4";
         run.args = {"export-all", run.records.string(), run.out.string(), "--json", "--srt"};
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         expect_named_anew(run, res, "20211208_095816_000.srt");
         EXPECT_TRUE(fs::exists(run.out / "20211208_095816_000_2.srt"));
     }},
    {"parts whose names or sidecar names are taken",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         stands_there(run, "o_001.mp4");
         // Part 1 is blocked by an MP4 and part 2 only by a sidecar, so both reasons for a new
         // name occur in one job. run.mp4 stays empty, as no single MP4 results; the judge checks
         // the parts itself.
         stands_there(run, "o_002.srt");
         run.args = t.export_args(run, run.out / "o.mp4");
         for (const char* more : {"--json", "--srt", "--split-duration", "1s"})
             run.args.push_back(more);
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         const std::string description = json_field(res.out, "description");
         EXPECT_NE(description.find("o_001.mp4 already exists, not replaced; "
                                    "o_002.srt already exists, not replaced"),
                   std::string::npos)
             << description;
         // The parts, each with its sidecar, together hold every picture.
         size_t packets = 0;
         // Part 1 becomes o_001_2 and part 2 o_002_2; the number of the part is kept and a second
         // one added. Part 3 has its name free.
         for (const char* name : {"o_001_2", "o_002_2", "o_003"}) {
             const fs::path mp4 = run.out / (std::string(name) + ".mp4");
             const peers::probe_result p = peers::ffprobe_file(mp4);
             ASSERT_TRUE(p.ok && p.find("video")) << name << ": " << p.error;
             packets += p.find("video")->packets.size();
             EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(mp4)) << name;
             EXPECT_TRUE(fs::exists(run.out / (std::string(name) + ".srt"))) << name;
         }
         // Counts in whatever parts come after the third, up to the first name that is missing.
         // The name is built for one-digit numbers, enough for a 4 s recording cut at 1 s.
         for (int k = 4; fs::exists(run.out / ("o_00" + std::to_string(k) + ".mp4")); ++k) {
             const peers::probe_result p =
                 peers::ffprobe_file(run.out / ("o_00" + std::to_string(k) + ".mp4"));
             ASSERT_TRUE(p.ok && p.find("video")) << p.error;
             packets += p.find("video")->packets.size();
         }
         // The sum over the parts must equal the job's own count, so that no picture is lost or
         // stored twice where one part ends and the next begins.
         EXPECT_EQ(std::to_string(packets), json_field(res.out, "video_frames"));
     }},
    {"--overwrite, parts whose names hold a directory and a record file",
     [](cli_faults& t, fault_run& run) {
         // Neither can be replaced: the job goes on past them, losing nothing.
         t.recording_of(run, false);
         fs::create_directories(run.out / "o_001.mp4");
         run.out_kept["o_001.mp4"] = "directory";
         fs::copy_file(run.records / "rec_000.bin", run.out / "o_002.mp4");
         // The copy lies in the output directory and is not part of the listed records, so it can
         // only be known as footage by what it contains.
         run.out_kept["o_002.mp4"] = snapshot(run.out)["o_002.mp4"];
         run.args = t.export_args(run, run.out / "o.mp4");
         for (const char* more : {"--split-duration", "1s", "--overwrite"})
             run.args.push_back(more);
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         const std::string description = json_field(res.out, "description");
         EXPECT_NE(description.find("o_001.mp4 already exists, not replaced; "
                                    "o_002.mp4 already exists, not replaced"),
                   std::string::npos)
             << description;
         size_t packets = 0;
         // Four parts of about one second each: the two blocked names get a _2, the others stay as
         // planned.
         for (const char* name : {"o_001_2.mp4", "o_002_2.mp4", "o_003.mp4", "o_004.mp4"}) {
             const peers::probe_result p = peers::ffprobe_file(run.out / name);
             ASSERT_TRUE(p.ok && p.find("video")) << name << ": " << p.error;
             packets += p.find("video")->packets.size();
         }
         EXPECT_EQ(std::to_string(packets), json_field(res.out, "video_frames"));
     }},
    {"--out a record file of another directory, --overwrite given",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         fs::create_directories(run.out / "other");
         fs::copy_file(run.records / "rec_000.bin", run.out / "other" / "ch01_000.bin");
         // This entry proves only that the directory is still there, since snapshot() doesn't look
         // inside; the judge therefore compares the file's bytes.
         run.out_kept["other"] = "directory";
         run.args = t.export_args(run, run.out / "other" / "ch01_000.bin");
         run.args.push_back("--overwrite");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, refused);
         EXPECT_EQ(read_text(run.out / "other" / "ch01_000.bin"),
                   read_text(run.records / "rec_000.bin"));
     }},
    {"--out a record file of another directory whose copy broke off, --overwrite given",
     [](cli_faults& t, fault_run& run) {
         // It does not load (its header names a larger size), yet it is footage.
         t.recording_of(run, false);
         fs::create_directories(run.out / "other");
         const std::string bytes = read_text(run.records / "rec_000.bin");
         std::ofstream(run.out / "other" / "ch01_000.bin", std::ios::binary)
             << bytes.substr(0, bytes.size() / 2);
         run.out_kept["other"] = "directory";
         run.args = t.export_args(run, run.out / "other" / "ch01_000.bin");
         run.args.push_back("--overwrite");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, refused);
         const std::string bytes = read_text(run.records / "rec_000.bin");
         EXPECT_EQ(read_text(run.out / "other" / "ch01_000.bin"),
                   bytes.substr(0, bytes.size() / 2));
     }},
    {"--out a record file under an MP4's name, and evidence names that are record files",
     [](cli_faults& t, fault_run& run) {
         // Whatever its name, a file that starts with a record header is footage.
         t.recording_of(run, false);
         fs::copy_file(run.records / "rec_000.bin", run.out / "clip.mp4");
         run.out_kept["clip.mp4"] = snapshot(run.out)["clip.mp4"];
         run.args = t.export_args(run, run.out / "clip.mp4");
         run.args.push_back("--overwrite");
     },
     2, [](const fault_run&, const peers::run_result& res) { EXPECT_EQ(res.err, refused); }},
    {"--evidence --overwrite where NAME.mp4.sha256 holds a record file",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         fs::copy_file(run.records / "rec_000.bin", run.out / "o.mp4.sha256");
         run.out_kept["o.mp4.sha256"] = snapshot(run.out)["o.mp4.sha256"];
         run.args = t.export_args(run, run.out / evidence_out);
         run.args.push_back("--evidence");
         run.args.push_back("--overwrite");
     },
     2,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.err, refused);
         EXPECT_FALSE(fs::exists(run.out / evidence_out));
     }},
    {"export-all of a second recorder whose files start at the same times",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // A second record directory beside the case's own, holding different pictures but the
         // same start time, so that export-all derives the same name for both.
         t.records = run.records.parent_path() / "cam1";
         t.make("rec", 0, [](maker_options& o) { o.video = media("h264_aud.h264"); });
         // The first recorder is really exported here, before the run under test, so the file in
         // the way is a true earlier result.
         const peers::run_result first =
             t.cli({"export-all", t.records.string(), run.out.string()});
         ASSERT_EQ(first.exit_code, 0) << first.err;
         // Points the fixture back at the case's directory after the detour to cam1.
         t.records = run.records;
         run.out_kept[first_name] = snapshot(run.out)[first_name];
         run.mp4 = run.out / "20211208_095816_000_2.mp4";
         run.args = {"export-all", run.records.string(), run.out.string(), "--json"};
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         expect_named_anew(run, res, first_name);
     }},
    {"export-all where the name and its _2 are taken",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         stands_there(run, first_name);
         stands_there(run, "20211208_095816_000_2.mp4");
         // Both earlier names are passed over, but the description names only the first, the one
         // the export would have had.
         run.mp4 = run.out / "20211208_095816_000_3.mp4";
         run.args = {"export-all", run.records.string(), run.out.string(), "--json"};
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         expect_named_anew(run, res, first_name);
     }},
    {"export-all --evidence where only the name's manifest is there",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         stands_there(run, first_name + ".json", "{}");
         run.mp4 = run.out / "20211208_095816_000_2.mp4";
         run.args = {"export-all", run.records.string(), run.out.string(), "--json", "--evidence"};
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         expect_named_anew(run, res, first_name + ".json");
         EXPECT_TRUE(fs::exists(run.mp4.string() + ".json"));
     }},
    {"export-all --overwrite replaces what has its names",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // Written directly and not through stands_there, which would demand that it stay as it
         // is.
         std::ofstream(run.out / first_name) << older;
         run.mp4 = run.out / first_name;
         run.args = {"export-all", run.records.string(), run.out.string(), "--json", "--overwrite"};
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "out_path"), run.mp4.string());
         EXPECT_EQ(json_field(res.out, "description"), "");
         EXPECT_EQ(res.err, "");
     }},
};

TEST_F(cli_faults, nothing_replaced_unasked) {
    REC2MP4_NEED_PEERS();
    run_rows(nothing_replaced_rows, sizeof nothing_replaced_rows / sizeof nothing_replaced_rows[0]);
}

// "sh -c SCRIPT": the wrapper execs the CLI as "$0" "$@".
std::vector<std::string> shell_wrapper(const std::string& script) {
    // A script that ends in exec keeps the process id, so a signal sent by `during` meets the CLI
    // and not the shell, and the exit code is the CLI's own. A script without exec leaves the
    // shell in between.
    return {"sh", "-c", script};
}

const fault_row never_hang_rows[] = {
    {"a record file replaced by a FIFO after the scan",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, true);
         run.args = {"export-all", run.records.string(), run.out.string(), "--json", "-v"};
         // The first job's MP4 is the one judged. With frames left at -1 the expected count is
         // read from the first JSON line, which belongs to the same job.
         run.mp4 = run.out / (make_export_file_name(files.front().start_pts));
         run.during = [&run, path = files.back().path](pid_t) {
             // Done while the export is held near its first files, long before it comes to the
             // last one. Opening a FIFO for reading waits for a writer, so an export that opened
             // it blindly would hang until the time limit.
             fs::remove(path);
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
             run.records_changed = true;
             run.records_after = snapshot(run.records);
         };
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         const std::vector<std::string> lines = lines_of(res.out);
         ASSERT_EQ(lines.size(), 200u) << "every job ran";
         EXPECT_EQ(json_field(lines.back(), "description"),
                   "open record file failed: rec_199.bin: not a regular file");
         // The job just before the bad file is unharmed; only the last one fails.
         EXPECT_EQ(json_field(lines[198], "description"), "");
         (void)run;
     }},
    {"ulimit -f below the output's size",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         run.args = t.export_args(run, run.out / "big.mp4");
         // POSIX counts this limit in blocks of 512 bytes, which makes 32768 bytes. A write beyond
         // it raises SIGXFSZ, whose default action kills the process, so to end with a message and
         // exit code 1 the CLI must get past the signal and see the error EFBIG, 27.
         run.wrapper = shell_wrapper("ulimit -f 64; exec \"$0\" \"$@\"");
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         const std::string text = "Error: write out file[" + (run.out / "big.mp4").string() +
                                  "] failed 27 (File too large)";
         EXPECT_EQ(json_field(res.out, "description"), text);
         EXPECT_EQ(json_field(res.out, "deleted"), "true");
         // The description already starts with "Error: ", so it is printed without the path in
         // front.
         EXPECT_EQ(res.err, text + "\n");
         EXPECT_FALSE(fs::exists(run.out / "big.mp4"));
     }},
    {"export-all --evidence into a pipe whose reader ends early (head -c 20)",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, true);
         run.args = {"export-all", run.records.string(), run.out.string(), "--json", "--evidence"};
         // No exec here: the shell has to outlive the CLI to write its exit code to a file. The
         // pipeline's own status is that of head, so the 0 expected of this row says nothing about
         // the CLI; the file `code` does.
         run.wrapper = shell_wrapper("{ \"$0\" \"$@\"; echo $? > \"" + (run.out / "code").string() +
                                     "\"; } | head -c 20");
         // The last job's MP4 is judged because it is written long after head has gone. Its frame
         // count is worked out from the spec, since only 20 bytes of the JSON survive.
         run.mp4 = run.out / make_export_file_name(files.back().start_pts);
         run.frames = video_frames_in(files, files.size() - 1, files.size());
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(res.out.size(), 20u);
         EXPECT_EQ(read_text(run.out / "code"), "0\n") << "the exit code of a run that was read";
         size_t mp4s = 0;
         for (const fs::directory_entry& e : fs::directory_iterator(run.out)) {
             // Skips the evidence files and `code`: the extension of "x.mp4.json" is ".json".
             if (e.path().extension() != ".mp4")
                 continue;
             ++mp4s;
             EXPECT_TRUE(fs::exists(e.path().string() + ".json")) << e.path();
             EXPECT_TRUE(fs::exists(e.path().string() + ".sha256")) << e.path();
         }
         EXPECT_EQ(mp4s, 200u);
     }},
    {"nohup, then SIGHUP",
     [](cli_faults& t, fault_run& run) {
         t.stop_with(run, SIGHUP);
         // nohup sets SIGHUP to be ignored and then execs the CLI, and an ignored signal stays
         // ignored across exec. The CLI must leave it so when it installs its own handlers; the
         // full frame count shows that the signal stopped nothing.
         run.wrapper = {"nohup"};
         run.frames = long_frames;
     },
     0,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "video_frames"), std::to_string(long_frames));
     }},
    {"trap '' INT, then Ctrl-C",
     [](cli_faults& t, fault_run& run) {
         t.stop_with(run, SIGINT);
         // An empty trap means "ignore", which exec hands on; a trap with a command would be reset
         // to the default.
         run.wrapper = shell_wrapper("trap '' INT; exec \"$0\" \"$@\"");
         run.frames = long_frames;
     },
     0,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "video_frames"), std::to_string(long_frames));
     }},
};

TEST_F(cli_faults, never_hang_never_die_mid_job) {
    REC2MP4_NEED_PEERS();
    run_rows(never_hang_rows, sizeof never_hang_rows / sizeof never_hang_rows[0]);
}

// Every video frame of the files with its picture slices taken out.
void strip_pictures(std::vector<made_file>& files, bool h265) {
    for (made_file& f : files) {
        for (rec_gop& g : f.spec.gops) {
            for (rec_frame& fr : g.frames) {
                if (fr.type == frame_type_aac)
                    continue;
                // Works on the access unit piece by piece: an empty result drops the unit, any
                // other is kept. Parameter sets therefore remain, and the frames still look like
                // video until one looks for a picture.
                fr.payload = rewrite_units(fr.payload, h265, [h265](int type, const bytes& unit) {
                    // Picture slices are the types 0 to 31 in H.265 and 1 to 5 in H.264.
                    const bool picture = h265 ? type >= 0 && type <= 31 : type >= 1 && type <= 5;
                    return picture ? bytes{} : unit;
                });
            }
        }
        // The specs are changed in place and then written over the files made before, so the
        // headers and lengths match the shortened frames. The damage is in the video alone, not in
        // the record format.
        ASSERT_TRUE(write_record_file(f.path, f.spec));
    }
}

// The streams of a probe: the audio stream's sample rate and channels.
testing::AssertionResult audio_is(const fs::path& mp4, int sample_rate, int channels) {
    const peers::probe_result p = peers::ffprobe_file(mp4);
    // Null both when the probe failed and when the file has no audio; the message then carries the
    // probe's error, if there is one.
    const peers::probe_stream* a = p.ok ? p.find("audio") : nullptr;
    if (!a)
        return testing::AssertionFailure() << "no audio stream " << p.error;
    if (a->sample_rate != sample_rate || a->channels != channels) {
        return testing::AssertionFailure()
               << a->sample_rate << " Hz, " << a->channels << " channels";
    }
    return testing::AssertionSuccess();
}

const fault_row wrong_result_rows[] = {
    {"audio changing from 44.1 kHz stereo to 48 kHz mono mid-recording",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // Starts 4000 ms in, just where the first recording ends, so the change of sound comes
         // without a gap.
         t.make("mono", 4000, [](maker_options& o) {
             o.index = rec_index::none;
             o.audio = media("aac_48k_mono.adts");
         });
         run.args = t.export_args(run, run.out / "audio.mp4");
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         // Today's footage after the change is no longer left out: it is
         // the job's second part.
         EXPECT_EQ(json_field(res.out, "description"),
                   "2 parts: audio configuration change at 09:58:20");
         EXPECT_EQ(json_field(res.out, "deleted"), "false");
         EXPECT_EQ(res.err, "");
         // The name that was asked for is never used: the job's two parts take _001 and _002.
         EXPECT_FALSE(fs::exists(run.out / "audio.mp4"));
         EXPECT_TRUE(audio_is(run.out / "audio_001.mp4", 44100, 2));
         EXPECT_TRUE(audio_is(run.out / "audio_002.mp4", 48000, 1));
         // The second recording's first picture is presented by the first
         // part (up to the audio frame that confirmed the change) and is in
         // the second for the decoder only.
         EXPECT_TRUE(plays(run.out / "audio_001.mp4", 101));
         EXPECT_TRUE(plays(run.out / "audio_002.mp4", 100));
     }},
    {"access units without a picture slice (H.264 and H.265)",
     [](cli_faults& t, fault_run& run) {
         std::vector<made_file> h264 = t.make("avc", 0);
         // Ten seconds later than the first recording, so export-all makes two jobs, one for each
         // codec.
         std::vector<made_file> h265 = t.make("hevc", 10000, [](maker_options& o) {
             o.video = media("h265.h265");
             o.codec = es_codec::h265;
         });
         strip_pictures(h264, false);
         strip_pictures(h265, true);
         run.args = {"export-all", run.records.string(), run.out.string(), "--json"};
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         const std::vector<std::string> lines = lines_of(res.out);
         ASSERT_EQ(lines.size(), 2u);
         for (const std::string& line : lines) {
             EXPECT_EQ(json_field(line, "description"), "no media data") << line;
             EXPECT_EQ(json_field(line, "video_frames"), "0");
             EXPECT_EQ(json_field(line, "deleted"), "true");
         }
         // Jobs that found no pictures must take their unfinished outputs away again.
         EXPECT_TRUE(fs::is_empty(run.out));
     }},
    {"two record files overlapping by 17 ms",
     [](cli_faults& t, fault_run& run) {
         // The first file's last GOP is declared to run 17 ms into the second.
         const std::vector<made_file> a =
             t.make("a", 0, [](maker_options& o) { o.index = rec_index::none; });
         const std::vector<made_file> b =
             t.make("b", 4000, [](maker_options& o) { o.index = rec_index::none; });
         const made_file& first = a.front();
         const rec_gop& last = first.spec.gops.back();
         // Chosen so that the GOP ends 17 ms after the second file starts. With GOPs of 1 s the
         // last one starts at 3000 ms and the second file at 4000 ms: 4000 + 17 - 3000 = 1017.
         const uint64_t duration = b.front().start_pts + 17 - last.pts;
         edit_bytes(first.path, [&](std::string& bytes) {
             // The duration lies 7 bytes into the GOP header, two bytes with the low one first:
             // 1017 is 0x03F9 and is stored as F9 03. Only the declared length changes; the frames
             // keep their times.
             const size_t at = gop_at(first, first.spec.gops.size() - 1) + 7;
             bytes[at] = static_cast<char>(duration & 0xFF);
             bytes[at + 1] = static_cast<char>(duration >> 8);
         });
         run.mp4 = run.out / "overlap.mp4";
         // Both recordings in full: the overlap must neither drop a picture nor be reported as a
         // fault.
         run.frames = 200;
         run.args = t.export_args(run, run.mp4);
     },
     0,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "video_frames"), "200");
         EXPECT_EQ(json_field(res.out, "description"), "");
     }},
    {"a record file swapped for another recording between the scan and the export",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, true);
         const std::vector<made_file> other = next_day_recording(t, run);
         run.mp4 = run.out / "swapped.mp4";
         run.args = t.export_args(run, run.mp4);
         run.args.push_back("-v");
         // Everything before file 150, 7500 pictures: the job ends at the replaced file and keeps
         // what it had.
         run.frames = video_frames_in(files, 0, 150);
         run.during = [&run, from = other[150].path, to = files[150].path](pid_t) {
             // Copied under another name first and then renamed, so the path changes in one step
             // to a different file. This is the counterpart of the next case, which keeps the file
             // and changes its bytes.
             fs::copy_file(from, to.string() + ".new");
             fs::rename(to.string() + ".new", to);
             run.records_changed = true;
             run.records_after = snapshot(run.records);
         };
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"),
                   "open record file failed: rec_150.bin: replaced since it was listed");
         EXPECT_EQ(json_field(res.out, "video_frames"), std::to_string(run.frames));
     }},
    {"a record file rewritten in place with other footage, its time kept",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, true);
         const uint64_t end_pts = t.made_end_pts;  // this day's, not the next one's
         const std::vector<made_file> other = next_day_recording(t, run);
         run.mp4 = run.out / "rewritten.mp4";
         run.args = t.export_args(run, run.mp4, start_text, format_pts_text(end_pts / 1000 * 1000));
         run.args.push_back("-v");
         // Only the two GOPs of file 150 are lost, 50 pictures, and the job goes on with the files
         // after it.
         run.frames = long_frames - video_frames_in(files, 150, 151);
         run.during = [&run, from = other[150].path, to = files[150].path](pid_t) {
             // With the time put back and the size unchanged, nothing about the file betrays the
             // change except its contents: the GOPs carry times of the next day, not those the
             // listing had.
             const auto when = fs::last_write_time(to);
             edit_bytes(to, [&](std::string& bytes) { bytes = read_text(from); });
             fs::last_write_time(to, when);
             run.records_changed = true;
             run.records_after = snapshot(run.records);
         };
     },
     3,
     [](const fault_run& run, const peers::run_result& res) {
         // The two GOPs left out leave a jump that is closed like a gap.
         EXPECT_EQ(json_field(res.out, "description"),
                   "2 damaged GOPs skipped; 1 gap of 2.0 s closed at 10:03:15");
         EXPECT_EQ(json_field(res.out, "video_frames"), std::to_string(run.frames));
     }},
    {"a GOP index entry pointing at another GOP's bytes",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.make("rec", 0);  // with a stored index
         // Entry 1 takes entry 0's offset, frame_len (bytes 2 to 9) and
         // data_len (25 to 28): GOP 1 would show GOP 0's pictures again.
         edit_bytes(files[0].path, [](std::string& bytes) {
             // The index starts right after the 512-byte header with 29 bytes to an entry, so
             // entry 1 is at 541. The entry keeps its own time and only borrows the place of the
             // data, so the mismatch shows only when the GOP it points at is read.
             const size_t e0 = 512;
             const size_t e1 = 512 + 29;
             bytes.replace(e1 + 2, 8, bytes.substr(e0 + 2, 8));
             bytes.replace(e1 + 25, 4, bytes.substr(e0 + 25, 4));
         });
         run.mp4 = run.out / "index.mp4";
         // GOP 1 is left out instead of showing GOP 0 a second time.
         run.frames = 75;
         run.args = t.export_args(run, run.mp4);
     },
     3,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "1 damaged GOP skipped");
     }},
    {"the picture size changing inside the range",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         t.make("wide", 4000, [](maker_options& o) {
             o.index = rec_index::none;
             o.video = media("h264_444.h264");  // 640x360
         });
         run.args = t.export_args(run, run.out / "size.mp4");
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "2 parts: picture size change at 09:58:20");
         EXPECT_EQ(res.err, "");
         EXPECT_FALSE(fs::exists(run.out / "size.mp4"));
         // Each part must have the width of its own recording, which shows that the cut falls at
         // the change and not near it.
         const std::pair<const char*, int> parts[] = {{"size_001.mp4", 320}, {"size_002.mp4", 640}};
         for (const auto& [name, width] : parts) {
             const peers::probe_result p = peers::ffprobe_file(run.out / name);
             ASSERT_TRUE(p.ok && p.find("video")) << p.error;
             EXPECT_EQ(p.find("video")->width, width) << name;
         }
         EXPECT_TRUE(plays(run.out / "size_001.mp4", 100));
         EXPECT_TRUE(plays(run.out / "size_002.mp4", 25));
     }},
    {"ADTS frames with a broken sync word",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, false);
         edit_bytes(files[0].path, [&](std::string& bytes) {
             size_t at = gop_at(files[0], 1) + 26;
             int broken = 0;
             for (const rec_frame& f : files[0].spec.gops[1].frames) {
                 // broken is counted up only for audio frames, because && stops at a video frame.
                 // So the first five audio frames of GOP 1 are hit, however many pictures lie
                 // between them.
                 if (f.type == frame_type_aac && broken++ < 5)
                     bytes[at + 20] = 0x00;
                 // Outside the condition: every frame has to be stepped over, audio or not, to
                 // stay on the frame boundaries.
                 at += 20 + f.payload.size();
             }
         });
         run.mp4 = run.out / "sync.mp4";
         // The sound is damaged and the pictures are not, so all 100 must be there.
         run.frames = 100;
         run.args = t.export_args(run, run.mp4);
     },
     3,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "5 audio frames dropped");
         EXPECT_EQ(res.err, "Warning: " + run.mp4.string() + ": 5 audio frames dropped\n");
     }},
    {"7.1 audio throughout",
     [](cli_faults& t, fault_run& run) {
         t.make("rec", 0, [](maker_options& o) { o.audio = media("aac_71.adts"); });
         run.mp4 = run.out / "surround.mp4";
         run.frames = 100;
         run.args = t.export_args(run, run.mp4);
     },
     0,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "");
         EXPECT_TRUE(audio_is(run.mp4, 44100, 8));
         // The sample entry's own channelcount too, which some readers take
         // over the configuration's (16 bytes into the entry's payload).
         bytes file;
         ASSERT_TRUE(boxes::load(run.mp4, file));
         const boxes::box mp4a = boxes::find(file, "moov/trak[1]/mdia/minf/stbl/stsd/mp4a");
         ASSERT_TRUE(mp4a.found());
         // MP4 stores its numbers with the high byte first, hence the first byte times 256.
         // trak[1] is the second track, the audio.
         EXPECT_EQ(file[mp4a.payload() + 16] * 256 + file[mp4a.payload() + 17], 8);
     }},
    {"evidence that cannot be written (a directory at NAME.mp4.json, --overwrite given)",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         fs::create_directories(run.out / "o.mp4.json");
         // The MP4 is complete before the evidence is tried, so it stays and is judged although
         // the job ends with 1; the progress of 100% says the same.
         run.mp4 = run.out / evidence_out;
         run.frames = 100;
         run.args = t.export_args(run, run.mp4);
         run.args.push_back("--evidence");
         run.args.push_back("--overwrite");  // without it the name is refused before any work
     },
     1,
     [](const fault_run& run, const peers::run_result& res) {
         const std::string text = "evidence not written: " + (run.out / "o.mp4.json").string() +
                                  " is not a regular file";
         EXPECT_EQ(json_field(res.out, "description"), text);
         EXPECT_EQ(json_field(res.out, "progress"), "100%");
         EXPECT_EQ(res.err, "Error: " + run.mp4.string() + ": " + text + "\n");
         // Neither evidence file is left when one of them can't be written.
         EXPECT_FALSE(fs::exists(run.out / "o.mp4.sha256"));
         EXPECT_TRUE(fs::is_directory(run.out / "o.mp4.json"));
     }},
    {"a GOP whose last frame is damaged",
     [](cli_faults& t, fault_run& run) {
         const std::vector<made_file> files = t.recording_of(run, false);
         const std::vector<rec_frame>& frames = files[0].spec.gops[1].frames;
         edit_bytes(files[0].path, [&](std::string& bytes) {
             size_t at = gop_at(files[0], 1) + 26;
             // Stops one short of the end, leaving `at` at the header of the last frame.
             for (size_t i = 0; i + 1 < frames.size(); ++i)
                 at += 20 + frames[i].payload.size();
             // The fourth byte of the length is the highest, so the frame now claims at least
             // 0x7F000000 bytes, about 2.1 billion.
             bytes[at + 12 + 3] = 0x7F;  // its payload_len runs far past the GOP
         });
         run.mp4 = run.out / evidence_out;
         // The comparison counts as 1 if the damaged last frame is a picture and as 0 if it is
         // sound, so the expected count holds for either order of frames.
         run.frames = 100 - (frames.back().type != frame_type_aac);
         run.args = t.export_args(run, run.mp4);
         run.args.push_back("--evidence");
     },
     3,
     [](const fault_run& run, const peers::run_result& res) {
         const std::string kept = std::to_string(
             read_text(run.out / "o.mp4.json").find("\"kept_frames\"") != std::string::npos);
         EXPECT_EQ(kept, "1") << "the manifest says what was kept";
         const std::string description = json_field(res.out, "description");
         EXPECT_EQ(description.rfind("GOP cut after ", 0), 0u) << description;
         // A GOP that keeps its first frames counts as cut, not as skipped; the two numbers are
         // kept apart.
         EXPECT_EQ(json_field(res.out, "cut_gops"), "1");
         EXPECT_EQ(json_field(res.out, "skipped_gops"), "0");
     }},
    {"a scan without an index that stops at 20000 GOPs",
     [](cli_faults& t, fault_run& run) {
         std::vector<made_file> files = t.make("big", 0, [](maker_options& o) {
             o.index = rec_index::none;
             o.audio.clear();
         });
         rec_file_spec& big = files[0].spec;
         // Runs until there is one GOP more than the limit, so the scan has to stop before the end
         // of the file.
         while (big.gops.size() <= max_gop_num) {
             rec_gop g;  // a frame of a type that is not exported
             // Each added GOP starts 1 ms after the one before it ends and declares 9 ms, so they
             // follow at 10 ms steps without overlapping or going back in time.
             g.pts = big.gops.back().pts + big.gops.back().duration + 1;
             g.duration = 9;
             g.frames = {{g.pts, 9, {1, 2, 3}}};
             big.gops.push_back(g);
         }
         ASSERT_TRUE(write_record_file(files[0].path, big));
         run.mp4 = run.out / "stopped.mp4";
         // All the real pictures lie in the first four GOPs, well before the limit, so none is
         // lost.
         run.frames = 100;
         run.args = {"export-all", run.records.string(), run.out.string(), "--json"};
         run.mp4 = run.out / make_export_file_name(files[0].start_pts);
     },
     3,
     [](const fault_run& run, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "stopped at 20000 GOPs");
         // Said twice on purpose: once for the record file when it is scanned and once for the
         // output the job made from it.
         EXPECT_EQ(res.err, "Warning: big_000.bin: stopped at 20000 GOPs\nWarning: " +
                                run.mp4.string() + ": stopped at 20000 GOPs\n");
     }},
    {"a time marker ends the job",
     [](cli_faults& t, fault_run& run) {
         t.make("rec", 0, [](maker_options& o) {
             o.index = rec_index::none;
             // Placed at GOP 2 and set one hour (3600000 ms) after the start, which is the
             // 10:58:16 of the message. The two GOPs before it give the 50 pictures.
             o.markers = {{2, base + 3600000, false}};
         });
         run.mp4 = run.out / "marker.mp4";
         run.frames = 50;
         run.args = t.export_args(run, run.mp4);
     },
     0,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"),
                   "ended at the time marker of 2021-12-08 10:58:16");
         EXPECT_EQ(res.err, "");
     }},
};

TEST_F(cli_faults, no_wrong_result_passed_off) {
    REC2MP4_NEED_PEERS();
    run_rows(wrong_result_rows, sizeof wrong_result_rows / sizeof wrong_result_rows[0]);
}

const fault_row smaller_rows[] = {
    {"an output name of 255 bytes, too long for NAME.part",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // 251 + 4 = 255 bytes, the longest name common Linux file systems take. With ".part"
         // added it would be 260, so the export has to use a shorter temporary name.
         run.mp4 = run.out / (std::string(251, 'n') + ".mp4");
         run.frames = 100;
         run.args = t.export_args(run, run.mp4);
     },
     0,
     [](const fault_run&, const peers::run_result& res) {
         EXPECT_EQ(json_field(res.out, "description"), "");
     }},
    {"names that differ only by a tab and a literal \\t",
     [](cli_faults& t, fault_run& run) {
         t.recording_of(run, false);
         // One name holds a real tab, the other a backslash followed by the letter t. Printed raw,
         // the tab would be taken for the end of the first column.
         fs::copy_file(run.records / "rec_000.bin", run.records / "a\tb.bin");
         fs::copy_file(run.records / "rec_000.bin", run.records / "a\\tb.bin");
         run.args = {"list", run.records.string()};
     },
     0,
     [](const fault_run&, const peers::run_result& res) {
         const std::vector<std::string> lines = lines_of(res.out);
         ASSERT_EQ(lines.size(), 3u);
         // In byte order: the tab (09) before the backslash (5C).
         EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "a\\tb.bin");
         // A backslash is itself escaped, so the two names stay different in the listing: the tab
         // is shown as one backslash and a t, the literal backslash as two.
         EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), "a\\\\tb.bin");
     }},
};

TEST_F(cli_faults, smaller_faults) {
    REC2MP4_NEED_PEERS();
    run_rows(smaller_rows, sizeof smaller_rows / sizeof smaller_rows[0]);
}

}  // namespace

#endif  // _WIN32
