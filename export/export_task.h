// Export jobs, the process-wide task list, and the view through which the
// export logic reports to a window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/export_trace.h"
#include "mp4/codec_config.h"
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
    bool opened_output = false;             // this task created the file at out_path
    int write_error = 0;                    // first writer or close error, 0 none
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
// "Error: write out file failed %d": the result of a task whose writer failed.
std::string write_failed_text(int err);
