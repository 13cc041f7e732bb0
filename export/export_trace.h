// What an export job did, as it did it: the record files it read, the span
// of the frames it wrote, the gaps the sample-time rule closed, the frames
// it dropped and the time marker that ended it. Kept in the task for
// whoever reports on the job afterwards (the evidence manifest); the
// frames written are counted by the task itself (frame_count,
// audio_frame_count).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class export_task;
class file_storage;

// One record file as the job met it.
struct trace_file {
    std::string file_name;
    std::filesystem::path file_path;
    uint64_t total_start_pts = 0;
    uint64_t total_end_pts = 0;
};

// A jump of closed_gap_min_ms or more between two consecutive video
// samples, which the sample-time rule closed in the output (or kept, for
// a task that keeps gaps); noted by the video path.
struct closed_gap {
    uint64_t before_pts = 0;  // the last video sample before the gap
    uint64_t after_pts = 0;   // the first one after it
};

struct export_trace {
    // The recorded footage of the task's range, as the catalogue's GOP indexes
    // told when the output was opened: from the requested start, or the
    // first recorded instant after it, to the requested end, or the last
    // recorded instant before it (note_footage); 0 when there is none.
    uint64_t footage_start_pts = 0;
    uint64_t footage_end_pts = 0;
    std::vector<trace_file> files_read;  // in reading order, each once
    uint64_t first_video_pts = 0;
    uint64_t last_video_pts = 0;
    uint64_t first_audio_pts = 0;
    uint64_t last_audio_pts = 0;
    uint32_t dropped_video_frames = 0;  // handed to a video path, not written
    // Those of them that held a picture (no track could be made for it):
    // footage the output lacks.
    uint32_t lost_pictures = 0;
    uint32_t dropped_audio_frames = 0;
    std::vector<closed_gap> gaps;
    uint64_t end_marker = 0;  // the time marker past the range that ended the job; 0 none
    // Record files whose GOP scan (without an index) stopped at 20000 GOPs
    // while the job's range went on past what it found.
    std::vector<std::string> stopped_scans;
};

// The record file the step has just chosen and reopened.
void trace_file_read(export_task& task, const file_storage& file);
// A video or audio frame the path wrote (written) or dropped, before it is
// counted; a written one is counted in the task's output too.
void trace_video_frame(export_task& task, uint64_t pts, bool written);
void trace_audio_frame(export_task& task, uint64_t pts, bool written);
// The record file has nothing more for the task: when its scan stopped
// short of its end while the task's range goes on past what it found, the
// file goes into stopped_scans (once).
void trace_file_exhausted(export_task& task, const file_storage& file);
