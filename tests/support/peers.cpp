// The checks that run the peer tools, and what they read from their output.
#include "tests/support/peers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "tests/support/box_walker.h"

namespace peers {
namespace {

// The probe section "key=value|key=value" fields of one compact line.
std::string field(const std::string& line, const std::string& key) {
    // A key counts only at the start of the line or right behind a '|'. Without that, asking for
    // "index" would find the tail of "stream_index=1". A missing key and an empty value both give
    // "".
    const std::string tag = key + "=";
    size_t pos = 0;
    while ((pos = line.find(tag, pos)) != std::string::npos) {
        if (pos == 0 || line[pos - 1] == '|') {
            const size_t start = pos + tag.size();
            // The last field of a line has no '|' behind it and runs to the end.
            const size_t end = line.find('|', start);
            return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += tag.size();
    }
    return "";
}

// Text that does not start with a number, such as ffprobe's "N/A", also gives 0.
int to_int(const std::string& s) {
    return s.empty() ? 0 : std::atoi(s.c_str());
}

// Sums up a run for failure messages. Each stream is cut to 2000 characters so that a talkative
// tool does not flood the test log.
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
    // A file that cannot be loaded gives no handlers, which callers see as a file without tracks.
    if (!boxes::load(path, bytes))
        return handlers;
    for (int t = 0;; ++t) {
        boxes::box hdlr = boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]/mdia/hdlr");
        if (!hdlr.found())
            break;
        // hdlr holds 4 bytes of version and flags, 4 bytes of pre_defined and then the 4-byte
        // handler type. The type therefore sits at payload offset 8 and needs 12 bytes; a shorter
        // box is passed over.
        if (hdlr.payload() + 12 > hdlr.end())
            continue;
        handlers.emplace_back(reinterpret_cast<const char*>(bytes.data() + hdlr.payload() + 8), 4);
    }
    return handlers;
}

// Each comparison adds 0 or 1.
int count_of(const std::vector<std::string>& v, const char* s) {
    int n = 0;
    for (const auto& x : v)
        n += x == s;
    return n;
}

}  // namespace

// Names are joined by spaces, ready for a message; an empty result means that all of them are on
// the path. The browser is not in this list and is asked for through browser_on_path.
std::string missing_peers() {
    std::string missing;
    for (const char* tool : {"ffprobe", "ffmpeg", "gst-launch-1.0", "mediainfo", "exiftool"}) {
        if (!peer_on_path(tool))
            missing += (missing.empty() ? "" : " ") + std::string(tool);
    }
    return missing;
}

// Only the exact value "1" counts; "true" or an empty variable leaves the peers optional.
bool peers_required() {
    const char* v = std::getenv("REC2MP4_REQUIRE_PEERS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Gives the first stream of that type or nullptr. The pointer refers into streams, so it lasts
// only as long as this result and its unchanged vector.
const probe_stream* probe_result::find(const std::string& codec_type) const {
    for (const auto& s : streams) {
        if (s.codec_type == codec_type)
            return &s;
    }
    return nullptr;
}

probe_result ffprobe_file(const std::filesystem::path& path) {
    probe_result p;
    // The compact writer puts one section on a line, with the section name first (p=1) and keys
    // kept (nk=0). The line prefixes below and field() depend on both settings.
    const run_result r =
        run_peer({"ffprobe", "-v", "error", "-show_entries",
                  "stream=index,codec_type,codec_name,codec_tag_string,width,height,"
                  "sample_rate,channels,time_base:packet=stream_index,pts,size,flags:"
                  "format=duration",
                  "-of", "compact=p=1:nk=0", peer_path(path)});
    // At log level "error" ffprobe writes to stderr only when something is wrong, so any text
    // there fails the probe even with exit code 0.
    if (r.exit_code != 0 || !r.err.empty()) {
        p.error = "ffprobe: " + describe(r);
        return p;
    }
    // Packets wait here with their stream index until all lines are read, because their stream's
    // time base may appear later in the output than they do.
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
            // Without a readable time base, 1/1000 leaves the pts values as they are.
            int64_t num = 1, den = 1000;
            if (slash != std::string::npos) {
                num = std::atoll(tb.substr(0, slash).c_str());
                den = std::atoll(tb.substr(slash + 1).c_str());
            }
            // A denominator of 0 is replaced by 1, as it divides further down. time_bases grows in
            // step with p.streams, so both share one position.
            time_bases.emplace_back(num, den > 0 ? den : 1);
            p.streams.push_back(s);
        } else if (line.rfind("packet|", 0) == 0) {
            probe_packet k;
            // Still in units of the stream's time base despite the field's name; the loop after
            // the reading converts it.
            k.pts_ms = std::atoll(field(line, "pts").c_str());
            k.size = std::atoll(field(line, "size").c_str());
            // In ffprobe's flags, K marks a key packet and D one that is to be decoded but not
            // shown.
            k.key = field(line, "flags").find('K') != std::string::npos;
            k.discard = field(line, "flags").find('D') != std::string::npos;
            packets.emplace_back(to_int(field(line, "stream_index")), k);
        } else if (line.rfind("format|", 0) == 0) {
            // ffprobe gives seconds with decimals: "2.900000" becomes 2900.
            p.duration_ms = std::llround(std::atof(field(line, "duration").c_str()) * 1000.0);
        }
    }
    // Streams are matched by ffprobe's index and not by position; a packet whose index has no
    // stream line is dropped. With a time base of 1/90000, a pts of 3003 becomes 33.37 and is
    // rounded to 33 ms.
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
    // A run without complaints that lists no stream still counts as an error, so ok implies at
    // least one stream.
    if (p.streams.empty()) {
        p.error = "ffprobe found no streams: " + describe(r);
        return p;
    }
    p.ok = true;
    return p;
}

testing::AssertionResult ffmpeg_decodes_cleanly(const std::filesystem::path& path) {
    // The null muxer throws the decoded frames away, so a good run prints nothing at all. -xerror
    // makes ffmpeg stop with a failure on an error it would otherwise carry on from, and -nostdin
    // keeps it from waiting for the terminal.
    const run_result r = run_peer(
        {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", peer_path(path), "-f", "null", "-"});
    if (r.exit_code == 0 && r.out.empty() && r.err.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "ffmpeg decode of " << path << ": " << describe(r);
}

// The pipeline is built from the file's own handler types, with one branch for each video, audio
// and text track.
testing::AssertionResult gst_qtdemux_ok(const std::filesystem::path& path) {
    const std::vector<std::string> handlers = track_handlers(path);
    const int video = count_of(handlers, "vide");
    const int audio = count_of(handlers, "soun");
    const int text = count_of(handlers, "sbtl");
    // A text track alone is not enough, as the check is about demuxing and decoding media.
    if (video + audio == 0) {
        return testing::AssertionFailure() << path << " has no video or audio track to demux";
    }
    std::vector<std::string> argv = {
        "gst-launch-1.0", "-q", "filesrc", "location=" + peer_path(path), "!", "qtdemux", "name=d"};
    // Appends one branch, for example "d.video_0 ! queue ! decodebin ! fakesink". The queue gives
    // each branch its own thread. Without it, the demuxer could block on one sink while the other
    // sinks still wait for their first buffer.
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
    // qtdemux numbers its pads from 0 within each kind, so every loop starts again at 0.
    for (int i = 0; i < video; ++i)
        branch("d.video_" + std::to_string(i), true);
    for (int i = 0; i < audio; ++i)
        branch("d.audio_" + std::to_string(i), true);
    // Timed text comes out as UTF-8 text already.
    for (int i = 0; i < text; ++i)
        branch("d.subtitle_" + std::to_string(i), false);
    const run_result r = run_peer(argv);
    // An ERROR message on either stream fails the check even when the exit code is 0.
    const bool error_text =
        r.out.find("ERROR") != std::string::npos || r.err.find("ERROR") != std::string::npos;
    if (r.exit_code == 0 && !error_text)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "gst-launch-1.0 qtdemux of " << path << ": " << describe(r);
}

testing::AssertionResult mediainfo_ok(const std::filesystem::path& path) {
    const run_result r = run_peer({"mediainfo", "--Output=JSON", peer_path(path)});
    if (r.exit_code != 0)
        return testing::AssertionFailure() << "mediainfo: " << describe(r);
    // A JSON member, with or without a space after the colon.
    auto has = [&r](const std::string& key, const std::string& value) {
        // Searches the text of the whole report, not one track. The closing quote is part of the
        // pattern, so "MPEG-4 Visual" does not pass for "MPEG-4".
        const std::string k = "\"" + key + "\":", v = "\"" + value + "\"";
        return r.out.find(k + v) != std::string::npos ||
               r.out.find(k + " " + v) != std::string::npos;
    };
    if (!has("Format", "MPEG-4")) {
        return testing::AssertionFailure() << "mediainfo does not see MPEG-4: " << describe(r);
    }
    // mediainfo can exit with 0 for a truncated file, so the report itself has to be asked.
    if (has("IsTruncated", "Yes")) {
        return testing::AssertionFailure() << "mediainfo reports truncated: " << describe(r);
    }
    const std::vector<std::string> handlers = track_handlers(path);
    // Demands a track kind only where the file has a matching handler, so files with audio alone
    // or without text pass too.
    if (count_of(handlers, "vide") > 0 && !has("@type", "Video")) {
        return testing::AssertionFailure() << "mediainfo lists no Video track: " << describe(r);
    }
    if (count_of(handlers, "soun") > 0 && !has("@type", "Audio")) {
        return testing::AssertionFailure() << "mediainfo lists no Audio track: " << describe(r);
    }
    // Both members are needed: the type says that there is text, the format that it is timed text.
    if (count_of(handlers, "sbtl") > 0 && !(has("@type", "Text") && has("Format", "Timed Text"))) {
        return testing::AssertionFailure()
               << "mediainfo lists no Timed Text track: " << describe(r);
    }
    return testing::AssertionSuccess();
}

std::map<std::string, std::string> ffprobe_format_tags(const std::filesystem::path& path,
                                                       std::string* error) {
    // An empty map with error untouched means a file without tags; error is written only when the
    // run fails.
    std::map<std::string, std::string> tags;
    const run_result r = run_peer({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                   "default=nw=1", peer_path(path)});
    if (r.exit_code != 0 || !r.err.empty()) {
        if (error)
            *error = "ffprobe: " + describe(r);
        return tags;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        constexpr char prefix[] = "TAG:";
        // Splits at the first '=', so a value may contain more of them. For "TAG:title=a=b" eq is
        // 9: the key is the 5 characters from position 4, "title", and the value is "a=b".
        const size_t eq = line.find('=');
        if (line.rfind(prefix, 0) == 0 && eq != std::string::npos)
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

std::string ffmpeg_streamhash(const std::filesystem::path& path, bool ignore_editlist) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error"};
    // An input option, so it has to stand before -i to take effect.
    if (ignore_editlist)
        args.insert(args.end(), {"-ignore_editlist", "1"});
    // With -c copy the packets are hashed as stored and nothing is decoded. The '?' makes audio
    // optional, while a file without video makes ffmpeg fail.
    args.insert(args.end(), {"-i", peer_path(path), "-map", "0:v", "-map", "0:a?", "-c", "copy",
                             "-f", "streamhash", "-hash", "sha256", "-"});
    const run_result r = run_peer(args);
    // A failure comes back as text in place of the hashes, so a comparison with expected hashes
    // shows the reason.
    return r.exit_code == 0 ? r.out : "ffmpeg failed: " + r.err;
}

namespace {

// Collects 6 bits per digit and emits a byte whenever 8 are there. "TWE=" gives 18 bits, which
// become the bytes of "Ma" with 2 bits left over and dropped.
std::string from_base64(const std::string& text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t v = digits.find(c);
        // Skips the '=' padding and line breaks, which are not digits.
        if (v == std::string::npos)
            continue;
        // Old bits leave at the top of the unsigned value without harm, since fewer than 8 of them
        // are still needed.
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// A field's text; mediainfo writes a text holding control characters as
// {"@dt": "binary.base64", "#value": ...}.
std::string mediainfo_text(const json_value& value) {
    const json_value* encoded = value.find("#value");
    return encoded ? from_base64(encoded->text) : value.text;
}

}  // namespace

std::map<std::string, std::string> mediainfo_general(const std::filesystem::path& path,
                                                     std::string* error) {
    std::map<std::string, std::string> fields;
    const run_result r = run_peer({"mediainfo", "--Output=JSON", peer_path(path)});
    json_value v;
    std::string why;
    // The output is parsed only after a clean exit, so why stays empty when the run itself failed.
    if (r.exit_code != 0 || !parse_json(r.out, v, why)) {
        if (error)
            *error = "mediainfo: " + why + " " + describe(r);
        return fields;
    }
    const json_value* media = v.find("media");
    const json_value* tracks = media ? media->find("track") : nullptr;
    // A missing "media" or "track" leaves tracks null. The loop is then skipped and the error
    // about the General track is reported.
    for (std::size_t i = 0; tracks && i < tracks->items.size(); ++i) {
        const json_value& t = tracks->items[i];
        const json_value* type = t.find("@type");
        if (!type || type->text != "General")
            continue;
        for (const auto& [name, value] : t.members) {
            // Members that are not strings are left out here; the nested "extra" object is taken
            // apart below.
            if (value.type == json_value::kind::string)
                fields[name] = value.text;
        }
        // Custom fields are merged into the same map, so one with the name of a regular field
        // replaces it. Base64 values are decoded only here.
        if (const json_value* extra = t.find("extra")) {
            for (const auto& [name, value] : extra->members)
                fields[name] = mediainfo_text(value);
        }
    }
    if (fields.empty() && error)
        *error = "mediainfo shows no General track: " + describe(r);
    return fields;
}

namespace {

// "HH:MM:SS,mmm" in ms; -1 when it is not that.
int64_t srt_time(const std::string& t) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d,%d", &h, &m, &sec, &ms) != 4)
        return -1;
    // "00:01:02,500" gives (0 * 60 + 1) * 60 + 2 = 62 seconds, so 62500 ms. sscanf ignores what
    // follows the fourth number, so a trailing carriage return does no harm.
    return ((static_cast<int64_t>(h) * 60 + m) * 60 + sec) * 1000 + ms;
}

// Removes styling marks: "<i>Hi</i>" becomes "Hi". The angle brackets are dropped wherever they
// stand, and a tag must close within the text given, as the state starts afresh with each call.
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

// Reads the first subtitle stream only. An empty list with error untouched means that the stream
// produced no cues.
std::vector<srt_cue> ffmpeg_srt_cues(const std::filesystem::path& path, std::string* error) {
    std::vector<srt_cue> cues;
    const run_result r = run_peer({"ffmpeg", "-nostdin", "-v", "error", "-i", peer_path(path),
                                   "-map", "0:s:0", "-f", "srt", "-"});
    if (r.exit_code != 0 || !r.err.empty()) {
        if (error)
            *error = "ffmpeg to SRT: " + describe(r);
        return cues;
    }
    // Blocks of: number, "start --> end", text lines, a blank line.
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Cue numbers and blank lines have no arrow and are skipped, so the numbering itself is
        // not checked.
        const size_t arrow = line.find(" --> ");
        if (arrow == std::string::npos)
            continue;
        srt_cue c;
        c.start_ms = srt_time(line.substr(0, arrow));
        // 5 is the length of " --> ".
        c.end_ms = srt_time(line.substr(arrow + 5));
        // Takes all lines up to the blank one as text, so a text line that contains an arrow does
        // not begin a new cue.
        while (std::getline(lines, line)) {
            // The carriage return has to go before the test for an empty line, or a blank line
            // ending in CR LF would not close the cue.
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

namespace peers {

std::vector<std::string> ffmpeg_framemd5(const std::filesystem::path& path,
                                         const std::string& input_format, std::string* error) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    // -f in front of -i sets the format of the input, as raw streams may need; the later -f
    // framemd5 belongs to the output.
    if (!input_format.empty()) {
        argv.push_back("-f");
        argv.push_back(input_format);
    }
    argv.push_back("-i");
    argv.push_back(peer_path(path));
    // Every decoded picture, as the decoder gives it: without a composition
    // offset the times of reordered pictures go back, and ffmpeg's default
    // frame rate handling would drop pictures for that.
    for (const char* a : {"-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"})
        argv.push_back(a);
    const run_result r = run_peer(argv);
    std::vector<std::string> md5s;
    if (r.exit_code != 0 || !r.err.empty()) {
        if (error)
            *error = "ffmpeg framemd5: " + describe(r);
        return md5s;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The hash is the last comma-separated field of a frame's line. Header lines begin with
        // '#'. What remains is one hash per decoded picture, in the order ffmpeg writes them.
        const size_t comma = line.rfind(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos)
            continue;
        std::string md5 = line.substr(comma + 1);
        // The fields are padded with spaces after the comma, which would spoil a comparison of
        // hashes.
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

std::vector<chapter> ffprobe_chapters(const std::filesystem::path& path, std::string* error) {
    std::vector<chapter> chapters;
    // Chapters come in the compact form that field() reads. A file without chapters gives an empty
    // list and leaves error untouched.
    const run_result r = run_peer(
        {"ffprobe", "-v", "error", "-show_chapters", "-of", "compact=p=1:nk=0", peer_path(path)});
    if (r.exit_code != 0 || !r.err.empty()) {
        if (error)
            *error = "ffprobe chapters: " + describe(r);
        return chapters;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("chapter|", 0) != 0)
            continue;
        chapter c;
        // start_time is in seconds, so no time base is needed: "1.500000" becomes 1500. Looking
        // for "start_time=" does not pick up the separate "start=" field, which counts in time
        // base units.
        c.start_ms = std::llround(std::atof(field(line, "start_time").c_str()) * 1000.0);
        c.end_ms = std::llround(std::atof(field(line, "end_time").c_str()) * 1000.0);
        // A chapter without a title gets an empty one.
        c.title = field(line, "tag:title");
        chapters.push_back(c);
    }
    return chapters;
}

std::string exiftool_value(const std::filesystem::path& path, const std::string& tag,
                           const std::vector<std::string>& options, std::string* error) {
    // -s3 prints the bare value without the tag's name, and -m lets exiftool go on past minor
    // errors. Text on stderr alone is not held against the run, unlike with ffprobe.
    std::vector<std::string> argv = {"exiftool", "-m", "-s3"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-" + tag);
    argv.push_back(peer_path(path));
    const run_result r = run_peer(argv);
    std::string value = r.out;
    // Strips only the line end that exiftool adds; spaces at the end of the value are kept.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    // exiftool prints no value for a tag that is absent, so an empty value is reported as an
    // error.
    if (r.exit_code != 0 || value.empty()) {
        if (error)
            *error = "exiftool -" + tag + ": " + describe(r);
        return "";
    }
    return value;
}

// Asked separately because missing_peers does not look for the browser.
bool browser_on_path() {
    return peer_on_path("chromium");
}

// Writes a page beside the movie, lets the browser draw the frame at time 0 on a canvas and reads
// the grey levels back from the dumped page. The page names the movie by file name alone, so both
// must stay in one directory.
std::vector<uint8_t> browser_picture_at_zero(const std::filesystem::path& path, int width,
                                             int height, std::string* error) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    // Grey levels as two hex digits each, behind "ok", once the seek to 0
    // is done; the error code of the media element otherwise.
    const std::string page =
        "<!doctype html><html><body><video id=\"v\" muted preload=\"auto\" src=\"" +
        path.filename().string() +
        "\"></video><pre id=\"out\">pending</pre><script>\n"
        "const v = document.getElementById('v'), out = document.getElementById('out');\n"
        "v.addEventListener('error', () => { out.textContent = 'error ' + (v.error && "
        "v.error.code); });\n"
        "v.addEventListener('loadeddata', () => { v.currentTime = 0; });\n"
        "v.addEventListener('seeked', () => {\n"
        "  const c = document.createElement('canvas'); c.width = " + w + "; c.height = " + h +
        ";\n"
        "  const g = c.getContext('2d'); g.drawImage(v, 0, 0, " + w + ", " + h + ");\n"
        "  const d = g.getImageData(0, 0, " + w + ", " + h + ").data; let s = '';\n"
        "  for (let i = 0; i < d.length; i += 4)\n"
        "    s += ((d[i] * 299 + d[i + 1] * 587 + d[i + 2] * 114) / 1000 | "
        "0).toString(16).padStart(2, '0');\n"
        "  out.textContent = 'ok ' + s;\n"
        "});\n</script></body></html>\n";
    // += extends the file name, where / would add a directory level: "a.mp4" becomes "a.mp4.html".
    // The profile gets a directory of its own, apart from the user's.
    std::filesystem::path page_path = path;
    page_path += ".html";
    std::filesystem::path profile = path;
    profile += ".profile";
    std::vector<uint8_t> picture;
    // The temporary stream is closed at the end of this statement, so the page is complete on disk
    // before the browser starts.
    std::ofstream(page_path, std::ios::binary) << page;
    if (!std::filesystem::exists(page_path)) {
        if (error)
            *error = "cannot write " + page_path.string();
        return picture;
    }
    // --dump-dom prints the page after its scripts have run, with the virtual time budget giving
    // the load and the seek time to finish. Without --allow-file-access-from-files, a video from a
    // file URL would taint the canvas and getImageData would throw.
    const run_result r = run_peer(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--mute-audio",
         "--allow-file-access-from-files", "--user-data-dir=" + peer_path(profile),
         "--virtual-time-budget=10000", "--dump-dom", "file://" + peer_path(page_path)});
    const std::string tag = "<pre id=\"out\">";
    const size_t at = r.out.find(tag);
    // npos is handed on: without the tag or the '<' behind it, text stays empty and is reported as
    // "nothing".
    const size_t end = at == std::string::npos ? at : r.out.find('<', at + tag.size());
    const std::string text =
        end == std::string::npos ? "" : r.out.substr(at + tag.size(), end - at - tag.size());
    const size_t want = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The exact length is "ok " plus two digits per pixel, so a 2 x 2 picture needs 11 characters.
    // This keeps every substr below in range. "pending" means that the seek did not finish, and
    // "error" is followed by the media element's code.
    if (r.exit_code != 0 || text.rfind("ok ", 0) != 0 || text.size() != 3 + 2 * want) {
        if (error)
            *error = "chromium shows " + (text.empty() ? std::string("nothing") : text.substr(0, 80)) +
                     ": " + describe(r);
        return picture;
    }
    // Pixels come row by row from the top left, one byte each. Pure red gives 255 * 299 / 1000,
    // cut to 76, which the page writes as "4c" and this turns back into 76.
    for (size_t i = 0; i < want; ++i)
        picture.push_back(static_cast<uint8_t>(std::stoi(text.substr(3 + 2 * i, 2), nullptr, 16)));
    return picture;
}

}  // namespace peers
