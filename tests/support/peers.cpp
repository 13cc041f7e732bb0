// Child processes for the peer tools and the checks that run them.
#include "tests/support/peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/box_walker.h"

extern char** environ;

namespace peers {
namespace {

// Moves whatever the pipe holds into text; false at end of file or error.
bool drain(int fd, std::string& text) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

// Reads both pipes until they close or the deadline passes.
bool collect(int out_fd, int err_fd, int timeout_s, run_result& r) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(timeout_s);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2];
        nfds_t n = 0;
        if (out_open)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_open)
            fds[n++] = {err_fd, POLLIN, 0};
        const int ready = ::poll(fds, n, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            if (fds[i].revents == 0)
                continue;
            const bool is_out = fds[i].fd == out_fd;
            if (!drain(fds[i].fd, is_out ? r.out : r.err))
                (is_out ? out_open : err_open) = false;
        }
    }
    return true;
}

// The probe section "key=value|key=value" fields of one compact line.
std::string field(const std::string& line, const std::string& key) {
    const std::string tag = key + "=";
    size_t pos = 0;
    while ((pos = line.find(tag, pos)) != std::string::npos) {
        if (pos == 0 || line[pos - 1] == '|') {
            const size_t start = pos + tag.size();
            const size_t end = line.find('|', start);
            return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += tag.size();
    }
    return "";
}

int to_int(const std::string& s) {
    return s.empty() ? 0 : std::atoi(s.c_str());
}

std::string describe(const run_result& r) {
    std::ostringstream s;
    s << "exit " << r.exit_code << (r.timed_out ? " (timed out)" : "");
    if (!r.err.empty())
        s << "; stderr: " << r.err.substr(0, 2000);
    if (!r.out.empty())
        s << "; stdout: " << r.out.substr(0, 2000);
    return s.str();
}

// Handler types ("vide", "soun") of the file's tracks, in order.
std::vector<std::string> track_handlers(const std::filesystem::path& path) {
    std::vector<std::string> handlers;
    std::vector<uint8_t> bytes;
    if (!boxes::load(path, bytes))
        return handlers;
    for (int t = 0;; ++t) {
        boxes::box hdlr = boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]/mdia/hdlr");
        if (!hdlr.found())
            break;
        if (hdlr.payload() + 12 > hdlr.end())
            continue;
        handlers.emplace_back(reinterpret_cast<const char*>(bytes.data() + hdlr.payload() + 8), 4);
    }
    return handlers;
}

int count_of(const std::vector<std::string>& v, const char* s) {
    int n = 0;
    for (const auto& x : v)
        n += x == s;
    return n;
}

}  // namespace

run_result run(const std::vector<std::string>& argv, int timeout_s) {
    run_result r;
    if (argv.empty())
        return r;
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        r.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return r;
    }
    if (!collect(out_pipe[0], err_pipe[0], timeout_s, r)) {
        ::kill(pid, SIGKILL);
        r.timed_out = true;
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = (!r.timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(full.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::string missing_peers() {
    std::string missing;
    for (const char* tool : {"ffprobe", "ffmpeg", "gst-launch-1.0", "mediainfo"}) {
        if (!on_path(tool))
            missing += (missing.empty() ? "" : " ") + std::string(tool);
    }
    return missing;
}

bool peers_required() {
    const char* v = std::getenv("REC2MP4_REQUIRE_PEERS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

const probe_stream* probe_result::find(const std::string& codec_type) const {
    for (const auto& s : streams) {
        if (s.codec_type == codec_type)
            return &s;
    }
    return nullptr;
}

probe_result ffprobe_file(const std::filesystem::path& path) {
    probe_result p;
    const run_result r = run({"ffprobe", "-v", "error", "-show_entries",
                              "stream=index,codec_type,codec_name,codec_tag_string,width,height,"
                              "sample_rate,channels,time_base:packet=stream_index,pts,size,flags",
                              "-of", "compact=p=1:nk=0", path.string()});
    if (r.exit_code != 0 || !r.err.empty()) {
        p.error = "ffprobe: " + describe(r);
        return p;
    }
    std::vector<std::pair<int, probe_packet>> packets;
    std::vector<std::pair<int64_t, int64_t>> time_bases;  // per stream: num, den
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("stream|", 0) == 0) {
            probe_stream s;
            s.index = to_int(field(line, "index"));
            s.codec_type = field(line, "codec_type");
            s.codec_name = field(line, "codec_name");
            s.codec_tag_string = field(line, "codec_tag_string");
            s.width = to_int(field(line, "width"));
            s.height = to_int(field(line, "height"));
            s.sample_rate = to_int(field(line, "sample_rate"));
            s.channels = to_int(field(line, "channels"));
            const std::string tb = field(line, "time_base");
            const size_t slash = tb.find('/');
            int64_t num = 1, den = 1000;
            if (slash != std::string::npos) {
                num = std::atoll(tb.substr(0, slash).c_str());
                den = std::atoll(tb.substr(slash + 1).c_str());
            }
            time_bases.emplace_back(num, den > 0 ? den : 1);
            p.streams.push_back(s);
        } else if (line.rfind("packet|", 0) == 0) {
            probe_packet k;
            k.pts_ms = std::atoll(field(line, "pts").c_str());
            k.size = std::atoll(field(line, "size").c_str());
            k.key = field(line, "flags").find('K') != std::string::npos;
            packets.emplace_back(to_int(field(line, "stream_index")), k);
        }
    }
    for (auto& [stream, k] : packets) {
        for (size_t i = 0; i < p.streams.size(); ++i) {
            if (p.streams[i].index != stream)
                continue;
            const auto [num, den] = time_bases[i];
            k.pts_ms = static_cast<int64_t>(
                std::llround(static_cast<double>(k.pts_ms) * 1000.0 * static_cast<double>(num) /
                             static_cast<double>(den)));
            p.streams[i].packets.push_back(k);
        }
    }
    if (p.streams.empty()) {
        p.error = "ffprobe found no streams: " + describe(r);
        return p;
    }
    p.ok = true;
    return p;
}

testing::AssertionResult ffmpeg_decodes_cleanly(const std::filesystem::path& path) {
    const run_result r = run(
        {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path.string(), "-f", "null", "-"});
    if (r.exit_code == 0 && r.out.empty() && r.err.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "ffmpeg decode of " << path << ": " << describe(r);
}

testing::AssertionResult gst_qtdemux_ok(const std::filesystem::path& path) {
    const std::vector<std::string> handlers = track_handlers(path);
    const int video = count_of(handlers, "vide");
    const int audio = count_of(handlers, "soun");
    const int text = count_of(handlers, "sbtl");
    if (video + audio == 0) {
        return testing::AssertionFailure() << path << " has no video or audio track to demux";
    }
    std::vector<std::string> argv = {
        "gst-launch-1.0", "-q", "filesrc", "location=" + path.string(), "!", "qtdemux", "name=d"};
    auto branch = [&argv](const std::string& pad, bool decode) {
        argv.push_back(pad);
        for (const char* e : {"!", "queue", "!"})
            argv.push_back(e);
        if (decode) {
            argv.push_back("decodebin");
            argv.push_back("!");
        }
        argv.push_back("fakesink");
    };
    for (int i = 0; i < video; ++i)
        branch("d.video_" + std::to_string(i), true);
    for (int i = 0; i < audio; ++i)
        branch("d.audio_" + std::to_string(i), true);
    // Timed text comes out as UTF-8 text already.
    for (int i = 0; i < text; ++i)
        branch("d.subtitle_" + std::to_string(i), false);
    const run_result r = run(argv);
    const bool error_text =
        r.out.find("ERROR") != std::string::npos || r.err.find("ERROR") != std::string::npos;
    if (r.exit_code == 0 && !error_text)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "gst-launch-1.0 qtdemux of " << path << ": " << describe(r);
}

testing::AssertionResult mediainfo_ok(const std::filesystem::path& path) {
    const run_result r = run({"mediainfo", "--Output=JSON", path.string()});
    if (r.exit_code != 0)
        return testing::AssertionFailure() << "mediainfo: " << describe(r);
    // A JSON member, with or without a space after the colon.
    auto has = [&r](const std::string& key, const std::string& value) {
        const std::string k = "\"" + key + "\":", v = "\"" + value + "\"";
        return r.out.find(k + v) != std::string::npos ||
               r.out.find(k + " " + v) != std::string::npos;
    };
    if (!has("Format", "MPEG-4")) {
        return testing::AssertionFailure() << "mediainfo does not see MPEG-4: " << describe(r);
    }
    if (has("IsTruncated", "Yes")) {
        return testing::AssertionFailure() << "mediainfo reports truncated: " << describe(r);
    }
    const std::vector<std::string> handlers = track_handlers(path);
    if (count_of(handlers, "vide") > 0 && !has("@type", "Video")) {
        return testing::AssertionFailure() << "mediainfo lists no Video track: " << describe(r);
    }
    if (count_of(handlers, "soun") > 0 && !has("@type", "Audio")) {
        return testing::AssertionFailure() << "mediainfo lists no Audio track: " << describe(r);
    }
    if (count_of(handlers, "sbtl") > 0 && !(has("@type", "Text") && has("Format", "Timed Text"))) {
        return testing::AssertionFailure()
               << "mediainfo lists no Timed Text track: " << describe(r);
    }
    return testing::AssertionSuccess();
}

std::map<std::string, std::string> ffprobe_format_tags(const std::filesystem::path& path,
                                                       std::string* error) {
    std::map<std::string, std::string> tags;
    const run_result r = run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                              "default=nw=1", path.string()});
    if (r.exit_code != 0 || !r.err.empty()) {
        if (error)
            *error = "ffprobe: " + describe(r);
        return tags;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        constexpr char prefix[] = "TAG:";
        const size_t eq = line.find('=');
        if (line.rfind(prefix, 0) == 0 && eq != std::string::npos)
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

namespace {

// "HH:MM:SS,mmm" in ms; -1 when it is not that.
int64_t srt_time(const std::string& t) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d,%d", &h, &m, &sec, &ms) != 4)
        return -1;
    return ((static_cast<int64_t>(h) * 60 + m) * 60 + sec) * 1000 + ms;
}

std::string without_tags(const std::string& text) {
    std::string out;
    bool in_tag = false;
    for (char c : text) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out += c;
    }
    return out;
}

}  // namespace

std::vector<srt_cue> ffmpeg_srt_cues(const std::filesystem::path& path, std::string* error) {
    std::vector<srt_cue> cues;
    const run_result r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map",
                              "0:s:0", "-f", "srt", "-"});
    if (r.exit_code != 0 || !r.err.empty()) {
        if (error)
            *error = "ffmpeg to SRT: " + describe(r);
        return cues;
    }
    // Blocks of: number, "start --> end", text lines, a blank line.
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t arrow = line.find(" --> ");
        if (arrow == std::string::npos)
            continue;
        srt_cue c;
        c.start_ms = srt_time(line.substr(0, arrow));
        c.end_ms = srt_time(line.substr(arrow + 5));
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                break;
            c.text += (c.text.empty() ? "" : "\n") + without_tags(line);
        }
        cues.push_back(c);
    }
    return cues;
}

}  // namespace peers
