// Export jobs, the process-wide task list, and the view through which the
// export logic reports to a window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/adts.h"
#include "codec/param_set_store.h"
#include "export/export_trace.h"
#include "mp4/mp4_writer.h"
#include "storage/file_storage.h"

// What the export logic shows; row = index of the task in the list.
class export_view {
  public:
    virtual ~export_view() = default;
    virtual void set_progress(int row, const std::string& text) = 0;
    virtual void set_description(int row, const std::string& text) = 0;
    virtual void set_status(const std::string& text) = 0;
    virtual void set_close_caption(const std::string& text) = 0;
};

// A GOP of the range that could not be read whole and was left out of the
// output: the record file, the GOP's data offset and the reason in words.
struct skipped_gop {
    std::string file_name;
    uint32_t offset = 0;
    std::string reason;
};

struct codec_state {
    mp4_writer* writer = nullptr;
    struct avc_config avc_config;  // elaborated: the member shares the type's name
    struct hevc_config hevc_config;
    struct aac_config aac_config;
    int32_t video_track = -1;
    int32_t audio_track = -1;
    int32_t video_width = 0;
    int32_t video_height = 0;
    int32_t clock_track = -1;   // the clock cues' text track; -1 until the first cue
    uint64_t clock_second = 0;  // pts / 1000 of the running cue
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
    std::FILE* out_file = nullptr;
    uint64_t last_video_pts = 0;
    uint64_t last_audio_pts = 0;
    file_storage* cur_storage = nullptr;  // borrowed from record_catalog
    read_context read_ctx;
    uint32_t frame_count = 0;  // video frames written as samples of the video track
    std::filesystem::path out_path;
    std::string out_name;
    uint64_t video_dts = 0;
    uint64_t audio_dts = 0;
    uint32_t audio_frame_count = 0;  // audio frames written as samples of the audio track
    // The output is written under a name of its own beside out_path and
    // renamed over out_path only once it is a finished MP4 with video, so
    // out_path never holds a partial file and a failed job leaves alone
    // whatever was there.
    std::filesystem::path part_path;        // the file being written; empty when none
    bool opened_output = false;             // this task created its output file
    bool delivered = false;                 // the finished MP4 was renamed to out_path
    int write_error = 0;                    // first writer or close error, 0 none
    std::string output_error;               // a failure to deliver the output, as the job's text
    std::vector<skipped_gop> skipped_gops;  // damage met on the way, in reading order
    bool clock_track = false;               // set by the creator: the output gets a clock track
    export_trace trace;                     // what the job read and wrote
};

struct task_list {
    std::vector<std::unique_ptr<export_task>> tasks;
    int32_t current = -1;
    bool completed = false;
    bool paused = false;
};

extern task_list export_tasks;

void clear_tasks();
export_task& add_task(std::unique_ptr<export_task> task);
int32_t task_count();
int32_t progress_percent(export_task& task);
void finish_task(export_view& view, const std::string& text);
void close_task(export_task& task, bool remove);
// close_task(task, false) on every task of the list: each output still open
// is finalised and kept, as clearing the list would do, while the tasks
// stay in the list with their results.
void close_open_tasks();
// "%02d%%"
std::string progress_text(int32_t percent);
// "failed 2 (No such file or directory)": an error number and its text.
// Negative numbers are the writer's own codes.
std::string failed_text(int err);
// "Error: write out file[PATH] failed 28 (No space left on device)": the
// result of a task whose writer failed.
std::string write_failed_text(const std::filesystem::path& out_path, int err);
// "1 damaged GOP skipped", "3 damaged GOPs skipped".
std::string skipped_gops_text(std::size_t count);
// What the job left out of its output, for its description: the damaged
// GOPs it skipped and the audio frames it could not write ("12 audio
// frames dropped"), joined by "; "; empty when nothing was left out.
std::string lost_data_text(const export_task& task);
// Notes a GOP of the task's record file that could not be read whole.
void skip_gop(export_task& task, uint32_t offset, const std::string& reason);

// The result of a job whose output path leads to a record file of the
// loaded directory (is_record_file); nothing is opened, written or deleted
// there.
inline constexpr const char* out_is_record_file_text = "Error: out file is a record file";
