// The evidence manifest beside an exported MP4 (NAME.mp4.json): what the
// job was asked for, what it read and wrote, what it closed or left out,
// and the sizes and SHA-256 of the record files and of the output; and the
// sha256sum line (NAME.mp4.sha256). Text only: the hashing and the files
// are done by evidence.h and verify.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/export_task.h"
#include "export/range_report.h"

struct manifest_file {
    std::string file_name;
    std::string path;  // records: the path the job read it from
    uint64_t size = 0;
    std::string sha256;
    uint64_t total_start_pts = 0;  // records only
    uint64_t total_end_pts = 0;
    bool scan_stopped = false;  // records: its scan stopped at 20000 GOPs before the range did
};

struct manifest_gap {
    uint64_t before_pts = 0;
    uint64_t after_pts = 0;
};

struct manifest {
    std::string tool;
    std::string version;
    uint64_t exported_at = 0;  // ms since 1970, UTC
    range_report range;        // requested, presented, its stretches and gaps
    std::string description;  // the job's result text, empty on success
    bool interrupted = false;
    std::vector<manifest_file> records;
    std::string video_codec;  // "h264", "h265"
    int32_t width = 0;
    int32_t height = 0;
    uint32_t video_samples = 0;
    uint64_t first_video_pts = 0;
    uint64_t last_video_pts = 0;
    std::string video_stream_sha256;  // stream_hash.h: the video samples' SHA-256
    std::string audio_codec;          // "aac", or empty without audio
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t audio_samples = 0;
    uint64_t first_audio_pts = 0;
    uint64_t last_audio_pts = 0;
    std::string audio_stream_sha256;  // empty without audio
    bool clock_track = false;
    bool keep_gaps = false;  // the gaps below were kept in real time, not closed
    std::vector<manifest_gap> gaps;
    std::vector<skipped_gop> skipped_gops;
    std::vector<cut_gop> cut_gops;
    uint32_t dropped_video_frames = 0;
    uint32_t dropped_audio_frames = 0;
    uint64_t end_marker = 0;  // 0: none
    case_details details;
    std::string signing_key_sha256;  // ecdsa_key::fingerprint; empty when not signed
    manifest_file output;
};

// Everything the task knows, its result included, without the hashes and
// sizes of the files; records follow the trace's files_read, one for one.
manifest manifest_of_task(const export_task& task);

// The manifest as indented JSON, times as ms and as texts (local, and the
// export instant in UTC with the machine's UTC offset at that instant).
std::string manifest_json(const manifest& m);

// The files named by a manifest text: output and records with their sizes
// and hashes, and the output's stream hashes and signing key where it has
// them (a manifest written before them has none): 0; manifest_unknown when
// the text is no manifest at all (no JSON object with a manifest's
// members); manifest_malformed, with error, when a member is missing or
// malformed.
constexpr int manifest_unknown = -1;
constexpr int manifest_malformed = -2;
int read_manifest(const std::string& text, manifest& m, std::string& error);

// "HASH  NAME\n" as sha256sum writes it; a name holding a backslash or a
// line break has them escaped and the line begins with a backslash.
std::string sha256sum_line(const std::string& sha256, const std::string& file_name);
