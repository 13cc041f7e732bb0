// An export job's construction and destruction, and the damage it notes.
#include "export/export_task.h"

#include "export/task_list.h"

// Gives a new job its codec state, closes the job on destruction, and appends notes of damaged
// GOPs to the task's lists in call order.
export_task::export_task() : codec(std::make_unique<codec_state>()) {}

export_task::~export_task() {
    // Runs before the members are destroyed, so close_task still finds the codec state and
    // out_file alive.
    close_task(*this, false);
}

void skip_gop(export_task& task, uint32_t offset, const std::string& reason) {
    skipped_gop gop;
    // A copy, so the note outlives a change of cur_storage; empty when no file is current.
    gop.file_name = task.cur_storage ? task.cur_storage->file_name : std::string();
    gop.offset = offset;
    gop.reason = reason;
    task.skipped_gops.push_back(std::move(gop));
}

void cut_short(export_task& task, uint32_t offset, const std::string& reason,
               uint32_t kept_frames) {
    cut_gop gop;
    gop.file_name = task.cur_storage ? task.cur_storage->file_name : std::string();
    gop.offset = offset;
    gop.reason = reason;
    // The caller's count, stored as given.
    gop.kept_frames = kept_frames;
    task.cut_gops.push_back(std::move(gop));
}
