// One output of an export job. A job writes one MP4, unless the stream
// changes inside its range (another video encoder, another picture size,
// another audio configuration): then it goes on into a next output from
// the change, one output per stretch of one encoding, each presented as a
// range export presents (edits and chapters of its own). The parts of such
// a job are named NAME_001.EXT, NAME_002.EXT, ... after the job's name
// NAME.EXT; a job with one output keeps NAME.EXT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/presentation.h"

// A cue of the clock sidecar (--srt): a presented picture that begins a
// second of recording time, at its video sample time.
struct clock_cue {
    uint64_t time = 0;
    uint64_t pts = 0;
};

struct job_output {
    std::filesystem::path path;  // its name: the job's out_path, or a part's name
    std::string begins;          // what began it: empty for the job's first, else the change's text
    uint64_t begins_pts = 0;     // the recording time it presents from (the change's frame)
    // Audio recorded before this belongs to the output before (an audio
    // configuration change re-reads its GOP from the key frame); 0: none.
    uint64_t audio_from_pts = 0;
    // What it holds, for the results: the codec, the picture size, the
    // audio format and the frames written, with the first and last of them.
    uint32_t video_type = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t video_frames = 0;
    uint32_t audio_frames = 0;
    uint64_t first_video_pts = 0;
    uint64_t last_video_pts = 0;
    uint64_t first_audio_pts = 0;
    uint64_t last_audio_pts = 0;
    bool clock_track = false;
    presentation presented;  // set when it is finished
    std::vector<clock_cue> cues;  // for a task that writes the clock sidecar
    bool srt_written = false;     // its sidecar was written beside it
};

// The name of a job's k-th output (k from 1) when it writes several:
// "_001", "_002", ... between the stem of out_path's name and its
// extension ("clip.mp4" -> "clip_001.mp4", "clip" -> "clip_001"), in the
// same folder.
std::filesystem::path part_path_of(const std::filesystem::path& out_path, std::size_t k);
// name when in_use says it is free, else the first free of name with "_2",
// "_3", ... between its stem and its extension: an existing file is never
// replaced by a part. in_use is platform::name_exists when not given.
std::filesystem::path free_path_for(
    const std::filesystem::path& name,
    const std::function<bool(const std::filesystem::path&)>& in_use = nullptr);
