// rec2mp4-make-records: writes a record directory from elementary streams.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/platform.h"
#include "tools/maker/record_maker.h"

namespace {

// The size test comes first because s.size() - tail.size() would wrap around for a tail longer
// than s. The match is case-sensitive.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "GOP" (the frame's own pts) or "GOP=TS".
bool parse_marker(const std::string& text, time_marker& m) {
    // std::stoi and std::stoull throw when the text has no number at its start or the number is
    // out of range; the catch below turns that into false, so the caller can report the text.
    try {
        const std::size_t eq = text.find('=');
        // Without '=' eq is npos and substr(0, npos) is the whole text, so one call serves both
        // forms: "3" gives GOP 3 with own_pts set, "3=5000" gives GOP 3 with ts 5000.
        m.gop = std::stoi(text.substr(0, eq));
        m.own_pts = eq == std::string::npos;
        if (!m.own_pts)
            m.ts = std::stoull(text.substr(eq + 1));
        // Only negative numbers are refused here; the upper bound needs the GOP count and is
        // checked by check_damage.
        return m.gop >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Returns 0 on success, 2 for a --start or --marker text that does not parse, and 1 when
// make_records fails.
int maker_main(int argc, char** argv) {
    CLI::App app(
        "Writes record files (*.bin) from elementary streams: H.264 / H.265 Annex-B video "
        "split into access units at --fps, ADTS AAC split into frames of 1024 samples, GOPs "
        "from key frame to key frame with the audio of their span, stream 257.",
        "rec2mp4-make-records");
    // Options are GNU style on every system: "/dir" is a path, never "/option".
    app.allow_windows_style_options(false);
    maker_options o;
    // Options whose final type is an enum or a pts are read as text and converted after parsing.
    // An empty codec means that the option was not given.
    std::string codec, start = "2021-12-08 09:58:16", index = "stored";
    std::vector<std::string> markers;
    bool unfinished = false;
    // Parsed as an int and narrowed to the uint8_t field only after the check has held it to
    // 0..255.
    int local_no = 1;

    app.add_option("OUT_DIR", o.out_dir, "Directory to write the record files into (created)")
        ->required();
    app.add_option("--video", o.video, "H.264 or H.265 Annex-B stream");
    app.add_option("--codec", codec, "h264 or h265 (default: from the video file's extension)")
        ->check(CLI::IsMember({"h264", "h265"}));
    app.add_option("--fps", o.fps, "Video frame rate")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--audio", o.audio, "AAC stream with ADTS headers");
    app.add_option("--start", start,
                   "Time of the first frame: local \"YYYY-MM-DD HH:MM:SS\" or a pts in ms")
        ->capture_default_str();
    app.add_option("--name", o.name, "File name prefix: NAME_000.bin, NAME_001.bin, ...")
        ->capture_default_str();
    app.add_option("--repeat", o.repeat, "Play the streams this many times back to back")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--format-version", o.ver, "Record format version")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
    app.add_option("--index", index,
                   "GOP index: stored, empty (reserved area with gop_num 0) or none")
        ->check(CLI::IsMember({"stored", "empty", "none"}))
        ->capture_default_str();
    app.add_flag("--unfinished", unfinished, "Write header len 0, as while still recording");
    app.add_option("--local-no", local_no, "local_no of the header and every GOP")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    app.add_option("--tag", o.tag, "Tag of every GOP")->capture_default_str();
    app.add_option("--audio-gop-ms", o.audio_gop_ms, "GOP length without video, in ms")
        ->capture_default_str();
    app.add_option("--gops-per-file", o.gops_per_file,
                   "Start a new file after N GOPs (0: no limit)")
        ->capture_default_str();
    app.add_option("--split-bytes", o.file_bytes,
                   "Start a new file before its GOP bytes would exceed N (0: no limit)")
        ->capture_default_str();
    app.add_option("--gap", o.gap_ms, "Milliseconds of gap added before every further file")
        ->capture_default_str();
    app.add_option("--invalid-gop", o.invalid_gops,
                   "Flag GOP number N (from 0, over all files) invalid (0x10); repeatable");
    app.add_option("--marker", markers,
                   "GOP[=TS]: put the time marker {\"ts\":TS} (default: the frame's pts) into "
                   "the GOP's first video frame, in an SEI user-data NAL unit; repeatable");
    app.add_flag("--mark-every-frame", o.mark_every_frame,
                 "Every video frame carries a time marker with its own pts");

    // The macro returns from this function itself on a parse error or a help request, so the code
    // below sees only values that passed the checks above.
    CLI11_PARSE(app, argc, argv);

    // An explicit --codec wins over the extension. A name with none of the three H.265 endings, or
    // no video at all, gives h264.
    if (codec.empty()) {
        const std::string v = platform::path_text(o.video);
        codec = ends_with(v, ".h265") || ends_with(v, ".hevc") || ends_with(v, ".265") ? "h265"
                                                                                       : "h264";
    }
    o.codec = codec == "h265" ? es_codec::h265 : es_codec::h264;
    // IsMember has already refused other words, so the last branch can only mean "stored".
    o.index = index == "none"    ? rec_index::none
              : index == "empty" ? rec_index::empty_area
                                 : rec_index::stored;
    o.finished = !unfinished;
    o.local_no = static_cast<uint8_t>(local_no);
    if (!parse_start_text(start, o.start_pts)) {
        std::fprintf(stderr, "Error: --start: not a date text or a pts: %s\n", start.c_str());
        return 2;
    }
    // Markers keep the order of the command line, which is also the order in which finish_gop
    // inserts them when several name one GOP.
    for (const std::string& text : markers) {
        time_marker m;
        if (!parse_marker(text, m)) {
            std::fprintf(stderr, "Error: --marker: expected GOP or GOP=TS: %s\n", text.c_str());
            return 2;
        }
        o.markers.push_back(m);
    }

    std::vector<made_file> files;
    std::string error;
    // On failure no file list is printed, though files written before the failing one stay on
    // disk.
    if (!make_records(o, files, error)) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 1;
    }
    // One tab-separated line per file: path, first pts, end pts and number of GOPs. The casts
    // match %llu, since uint64_t is unsigned long on some systems.
    for (const made_file& f : files) {
        std::printf("%s\t%llu\t%llu\t%zu\n", platform::path_text(f.path).c_str(),
                    static_cast<unsigned long long>(f.start_pts),
                    static_cast<unsigned long long>(f.end_pts), f.spec.gops.size());
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return console::run_main(argc, argv, maker_main);
}
#else
int main(int argc, char** argv) {
    return console::run_main(argc, argv, maker_main);
}
#endif
