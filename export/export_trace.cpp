// The export job's trace, filled by the export step as frames are written.
#include "export/export_trace.h"

#include <algorithm>

#include "export/export_task.h"
#include "storage/file_storage.h"

// Each function adds one event to task.trace, the record that is reported from after the job. A
// file is entered once, known by its path, so reading it again changes nothing. A dropped frame
// only raises its counter and leaves the first and last times alone.
void trace_file_read(export_task& task, const file_storage& file) {
    for (const trace_file& f : task.trace.files_read) {
        if (f.file_path == file.file_path)
            return;
    }
    task.trace.files_read.push_back(
        {file.file_name, file.file_path, file.total_start_pts, file.total_end_pts});
}

void trace_video_frame(export_task& task, uint64_t pts, bool written) {
    export_trace& t = task.trace;
    if (!written) {
        t.dropped_video_frames += 1;
        return;
    }
    // The task's count is still 0 only for the first written frame, so counting it before this
    // call would leave first_video_pts unset.
    if (task.frame_count == 0)
        t.first_video_pts = pts;
    t.last_video_pts = pts;
}

void trace_audio_frame(export_task& task, uint64_t pts, bool written) {
    export_trace& t = task.trace;
    if (!written) {
        t.dropped_audio_frames += 1;
        return;
    }
    if (task.audio_frame_count == 0)
        t.first_audio_pts = pts;
    t.last_audio_pts = pts;
}

void trace_file_exhausted(export_task& task, const file_storage& file) {
    std::vector<std::string>& stopped = task.trace.stopped_scans;
    if (!file.scan_stopped || task.end_pts < file.total_end_pts)
        return;
    if (std::find(stopped.begin(), stopped.end(), file.file_name) == stopped.end())
        stopped.push_back(file.file_name);
}
