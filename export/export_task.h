// An export job: its range, its output and writer, where it is reading,
// what it met on the way and how it ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/adts.h"
#include "codec/param_set_store.h"
#include "export/case_details.h"
#include "export/export_trace.h"
#include "export/job_output.h"
#include "export/job_result.h"
#include "export/output_file.h"
#include "export/output_witness.h"
#include "export/presentation.h"
#include "mp4/mp4_writer.h"
#include "storage/file_storage.h"

// A GOP of the range that could not be read whole and was left out of the
// output: the record file, the GOP's data offset and the reason in words.
struct skipped_gop {
    std::string file_name;
    uint32_t offset = 0;
    std::string reason;
};

// A GOP whose frames were handed on up to damage that cut it short
// (a frame running past the GOP, a frame outside its time span): those
// before the damage are in the output.
struct cut_gop {
    std::string file_name;
    uint32_t offset = 0;
    std::string reason;
    uint32_t kept_frames = 0;  // the GOP's frames handed on before the damage
};

// The codec configurations the paths collect from the stream, and the
// picture size the video track was made with.
struct codec_state {
    struct avc_config avc_config;  // elaborated: the member shares the type's name
    struct hevc_config hevc_config;
    struct aac_config aac_config;
    int32_t video_width = 0;
    int32_t video_height = 0;
    // An audio frame whose header gave another format than the track's,
    // dropped; when the next frame gives the same, the stream changed.
    bool audio_format_pending = false;
    adts_stream_format pending_audio_format;
    uint64_t pending_audio_pts = 0;  // that frame's recording time
    uint64_t pending_audio_gop = 0;  // and the task's gop_serial when it was met
};

// The output's MP4 writer and the tracks made in it.
struct mp4_output {
    mp4_writer* writer = nullptr;
    int32_t video_track = -1;
    int32_t audio_track = -1;
    int32_t clock_track = -1;   // the clock cues' text track; -1 until the first cue
    uint64_t clock_second = 0;  // pts / 1000 of the running cue
    // The room for moov is kept before the first GOP's samples, at most
    // room_max bytes of it.
    bool room_kept = false;
    uint64_t room_max = UINT64_MAX;
};

class export_task {
  public:
    export_task();
    ~export_task();  // close_task(*this, false)
    export_task(const export_task&) = delete;
    export_task& operator=(const export_task&) = delete;

    std::string sid;
    uint64_t start_pts = 0;
    uint64_t cur_pts = 0;
    uint64_t end_pts = 0;
    uint32_t video_type = 0;
    std::unique_ptr<codec_state> codec;  // never null; heap because it is large
    mp4_output mp4;
    std::unique_ptr<output_file> out_file;  // from the first step until the output is finished
    uint64_t last_video_pts = 0;
    uint64_t last_audio_pts = 0;
    file_storage* cur_storage = nullptr;          // borrowed from record_catalog
    std::vector<const file_storage*> left_files;  // read to their end by this job
    read_context read_ctx;
    uint32_t frame_count = 0;  // video frames written as samples of the video track
    std::filesystem::path out_path;
    std::string out_name;
    uint64_t video_dts = 0;
    uint64_t audio_dts = 0;
    uint32_t audio_frame_count = 0;  // audio frames written as samples of the audio track
    uint64_t bytes_read = 0;         // of GOPs read from the record files, for the pace
    // The output is written under a name of its own beside out_path and
    // renamed over out_path only once it is a finished MP4 with video, so
    // out_path never holds a partial file and a failed job leaves alone
    // whatever was there.
    std::filesystem::path part_path;        // the file being written; empty when none
    bool opened_output = false;             // this task created its output file
    bool delivered = false;                 // the output being written was renamed to its name
    int write_error = 0;                    // first writer or close error, 0 none
    std::string output_error;               // a failure to deliver the output, as the job's text
    std::vector<skipped_gop> skipped_gops;  // damage met on the way, in reading order
    std::vector<cut_gop> cut_gops;          // GOPs cut short at damage, in reading order
    bool clock_track = false;               // set by the creator: the output gets a clock track
    bool keep_gaps = false;                 // set by the creator: gaps kept, not closed
    bool srt = false;  // set by the creator: the clock cues as NAME.srt beside each output
    // Set by the creator when a finished export of this job stands at its
    // name (a run again): the step ends the job at once, writing nothing.
    bool already_exported = false;
    std::string srt_error;  // why a sidecar could not be written; empty when it was
    // Set by the creator: the output may replace a file that has its name
    // (never a record file). Otherwise a name taken by the time the output
    // is finished fails the job, and the file there stays.
    bool overwrite = false;
    // Set with overwrite by a creator whose leave covers out_path alone (the
    // window's question names that one file): the parts of a job that goes
    // on into several outputs take free names, as they would without it.
    bool overwrite_only_out_path = false;
    // Set by the creator that gave the job another name because a file had
    // this one (export all's free-name rule): that name, for the result.
    std::string taken_name;
    // The part names (NAME_001.mp4, ...) that something had already, so
    // that the part took the next free one: for the result.
    std::vector<std::string> taken_part_names;
    case_details details;                   // set by the creator: into the output's metadata
    // Set by the creator: the most one output may take, its moov included
    // (bytes), and present (ms); 0: no limit. A job with a limit writes its
    // outputs as parts, each cut before the GOP that would pass it.
    uint64_t split_bytes = 0;
    uint64_t split_ms = 0;
    // Set by the creator of a whole-file job (export all): the output
    // presents every frame it writes, from its first sample, without
    // chapters. Otherwise it presents exactly the range (presentation.h).
    bool whole_file = false;
    // Set by a creator that owns a writing thread (the command line): the
    // output's media data is written behind the export; nullptr, in the
    // step's own thread.
    writes_behind* writing_thread = nullptr;
    // Set by a creator that vouches for the outputs (the command line's
    // evidence): called as the output is delivered; nullptr, none.
    output_witness* witness = nullptr;
    // The lock held on lock_path_of(out_path) from the first step until the
    // job's output and evidence are in place: no other export writes the
    // same name meanwhile.
    platform::file_handle out_lock = platform::no_file;
    // The output being written (its name once opened, what began it, what
    // it holds) and the outputs this job delivered before it, in order. A
    // stream change inside the range makes the job go on into a next
    // output (job_output.h); from then on its outputs are named as parts.
    job_output output;
    std::vector<job_output> outputs;
    bool writes_parts = false;
    uint64_t gop_serial = 0;  // GOPs read so far, the one being walked included
    const uint8_t* walking_gop = nullptr;  // the GOP handle_frame_data walks (len bytes)
    uint32_t walking_gop_len = 0;
    // What of the walking GOP went into the output being written: its
    // frames from walked_from (where a change began the output) to
    // walked_to (the end of the last frame handed on).
    uint32_t walked_from = 0;
    uint32_t walked_to = 0;
    // A job with a limit keeps those frames of the last GOP that wrote
    // video: a part that begins at an open GOP (open_gop.h) carries them
    // first, for the decoder only (carries_gop), so that its leading
    // pictures decode. The open GOP's key frame is then no sync sample
    // (key_after_carried_gop): a reader that starts the part's edit at
    // the sync sample before it decodes the carried GOP first.
    std::vector<uint8_t> last_gop;
    bool carries_gop = false;
    bool key_after_carried_gop = false;
    export_trace trace;  // what the job read and wrote
    presentation presented;  // what its output presents of the range
    job_result result;   // set once, when the job ends
};

// Notes a GOP of the task's record file that could not be read whole.
void skip_gop(export_task& task, uint32_t offset, const std::string& reason);
// Notes a GOP of the task's record file cut short at damage after
// kept_frames of its frames were handed on.
void cut_short(export_task& task, uint32_t offset, const std::string& reason, uint32_t kept_frames);
