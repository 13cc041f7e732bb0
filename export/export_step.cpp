// The export step: open the running task's output, choose the record
// file, read one GOP and hand its frames to the codec paths; the steps of
// one timer tick; and the progress refresh.
#include "export/export_step.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "catalog/record_catalog.h"
#include "common/bytes.h"
#include "common/log.h"
#include "common/platform.h"
#include "export/aac_path.h"
#include "export/export_trace.h"
#include "export/index_room.h"
#include "export/open_gop.h"
#include "export/output_file.h"
#include "export/presentation.h"
#include "export/range_report.h"
#include "export/time_marks.h"
#include "export/video_path.h"

namespace {

constexpr uint64_t cover_margin_ms = 1000;
constexpr uint32_t sample_headroom = 10240;
constexpr uint32_t frame_payload_len_at = 12;  // offset of payload_len in a frame_header
constexpr uint8_t time_marker[] = {0x7B, 0x22, 0x74, 0x73, 0x22, 0x3A};  // {"ts":
constexpr size_t time_marker_span = 32;  // a closing brace is looked for this far
constexpr const char* frame_past_gop = "frame data runs past the end of its GOP";
constexpr const char* frame_outside_gop = "frame time outside the GOP's time span";
constexpr const char* gop_outside_range = "GOP time span outside the range";

void finish_and_advance(export_view& view, const std::string& text) {
    finish_task(view, text);
    export_tasks.current += 1;
}

export_task* running_task() {
    const int32_t row = export_tasks.current;
    if (row < 0 || row >= task_count())
        return nullptr;
    return export_tasks.tasks[static_cast<size_t>(row)].get();
}

// Opens the output and its writer; true when the step may go on.
bool open_output(export_view& view, export_task& task) {
    // A job with a limit names its outputs as parts from the first on.
    if (task.output.path.empty() && (task.split_bytes != 0 || task.split_ms != 0)) {
        task.writes_parts = true;
        task.output.path = next_part_name(task);
    }
    const std::filesystem::path& name = output_name(task);
    // Checked again here, not only when the job was made: the path may
    // have become a link to a record file since.
    if (const std::string refusal = out_path_refusal(name); !refusal.empty()) {
        finish_and_advance(view, refusal);
        return false;
    }
    const std::string open_failed = "Error: open out file[" + platform::path_text(name) + "] ";
    int err = 0;
    // The job's name stays locked while it writes its parts.
    if (task.out_lock == platform::no_file) {
        task.out_lock = platform::take_lock(lock_path_of(task.out_path), err);
        if (task.out_lock == platform::no_file) {
            finish_and_advance(view, err == EAGAIN ? out_busy_text(task.out_path)
                                                   : open_failed + failed_text(err));
            return false;
        }
    }
    task.out_file = create_output_file(name, task.part_path, err, task.writing_thread);
    if (!task.out_file) {
        finish_and_advance(view, open_failed + failed_text(err));
        return false;
    }
    task.opened_output = true;
    const int rc = open_task_writer(task, output_file_io(), task.out_file.get());
    if (rc == -1 && !task.mp4.writer) {
        finish_and_advance(view, "Error: create mp4 writer failed");
        return false;
    }
    if (rc != 0) {
        finish_and_advance(view, write_failed_text(name, rc));
        return false;
    }
    view.set_status("export: " + platform::path_text(name));
    return true;
}

// Keeps the room for moov before the output's first samples, as the GOP
// being walked says (len bytes at gop); true when the step may go on. A
// job with a limit keeps room for one part: its share of the range, and
// no more than a sixty-fourth of a part's bytes.
bool keep_index_room(export_view& view, export_task& task, const uint8_t* gop, uint32_t len) {
    uint64_t room = index_room(task, gop, len);
    const uint64_t span = task.end_pts > task.cur_pts ? task.end_pts - task.cur_pts : 1;
    if (task.split_ms != 0 && span > task.split_ms)
        room = static_cast<uint64_t>(static_cast<double>(room) *
                                     static_cast<double>(task.split_ms) / static_cast<double>(span));
    if (task.split_bytes != 0)
        room = std::min(room, task.split_bytes / 64);
    room = std::min(room, task.mp4.room_max);
    if (const int rc = mp4::reserve_index(task.mp4.writer, room)) {
        task.write_error = rc;
        finish_and_advance(view, write_failed_text(output_name(task), rc));
        return false;
    }
    task.mp4.room_kept = true;
    return true;
}

// At a stream change inside the range, or at a split job's limit: the
// output so far is finished as a part and the next one opened, presenting
// from `at` on, its writer in a batch as the GOP's was; false when the job
// ended (its result says why). At a limit the stream goes on as it was:
// the next output keeps its parameter sets and picture size, for GOPs
// that carry none.
bool go_on_into_next_output(export_view& view, export_task& task, const char* cause, uint64_t at,
                            bool same_stream = false) {
    log_write("record_file_download, %s at [%llu]: next output", cause,
              static_cast<unsigned long long>(at));
    if (!finish_output_as_part(task)) {
        finish_and_advance(view, "");
        return false;
    }
    std::unique_ptr<codec_state> carried;
    if (same_stream)
        carried = std::make_unique<codec_state>(*task.codec);
    begin_next_output(task, cause, at);
    // The walking GOP's frames from here on are the next output's.
    task.walked_from = task.walked_to;
    if (!open_output(view, task))
        return false;
    if (carried) {
        carried->audio_format_pending = false;
        task.codec = std::move(carried);
    }
    // A change met inside a GOP: the output's samples begin in it.
    if (!same_stream && task.walking_gop &&
        !keep_index_room(view, task, task.walking_gop, task.walking_gop_len))
        return false;
    mp4::begin_batch(task.mp4.writer);
    return true;
}

// What a GOP's frames can take in an output at most: a sample each, a
// video frame's bytes and a quarter more (each unit's 3-byte start code
// may become a 4-byte length), an audio frame's bytes (its header goes);
// and a clock cue for each second it spans.
struct gop_bound {
    uint64_t samples = 0;
    uint64_t bytes = 0;
};

// The frames alone.
gop_bound bound_of_frames(const uint8_t* gop, uint32_t len) {
    gop_bound b;
    uint32_t pos = 0;
    while (len - pos >= frame_header_size) {
        const frame_header fh = decode_frame_header(gop + pos);
        if (fh.payload_len > len - pos - frame_header_size)
            break;
        b.samples += 1;
        b.bytes += fh.type == frame_type_aac ? fh.payload_len : fh.payload_len + fh.payload_len / 4;
        pos += frame_header_size + fh.payload_len;
    }
    return b;
}

gop_bound bound_of_gop(const uint8_t* gop, uint32_t len, uint16_t duration) {
    constexpr uint64_t cue_bytes = 2 + 64;
    gop_bound b = bound_of_frames(gop, len);
    const uint64_t cues = duration / 1000 + 2;
    b.samples += cues;
    b.bytes += cues * cue_bytes;
    return b;
}

// The moov bytes the chapters still to come may take: one for each
// stretch so far and for the next.
uint64_t chapters_to_come(const export_task& task) {
    constexpr uint64_t per_chapter = 2 * (max_chapter_title_len + 64);
    return (task.presented.stretches.size() + 2) * per_chapter;
}

// A job with a limit: before the GOP that would take the output past it
// the output is finished as a part and the next one begun at the GOP's key
// frame; when the GOP is open, the part carries the GOP before it too, for
// the decoder only, and both must fit. true when the step may walk the
// GOP; false when the job ended (a GOP, or such a pair, too large for any
// part, a part that could not be delivered).
bool split_before_gop(export_view& view, export_task& task, const uint8_t* gop, uint32_t len) {
    if (task.split_bytes == 0 && task.split_ms == 0)
        return true;
    const uint64_t at = task.read_ctx.gop_pts;
    const uint16_t duration = task.read_ctx.gop_duration;
    const gop_bound b = bound_of_gop(gop, len, duration);
    gop_bound carried;
    const auto needed = [&] {
        return mp4::size_bound(task.mp4.writer, b.samples + carried.samples,
                               b.bytes + carried.bytes, chapters_to_come(task));
    };
    const bool too_big = task.split_bytes != 0 && needed() > task.split_bytes;
    // A range's pictures after its end are not written.
    const uint64_t gop_end =
        task.whole_file ? at + duration : std::min<uint64_t>(at + duration, task.end_pts);
    const bool too_long = task.split_ms != 0 && output_presents_pictures(task) &&
                          gop_end > presented_start_pts(task.presented) + task.split_ms;
    if (task.output.video_frames > 0 && (too_big || too_long)) {
        if (!go_on_into_next_output(view, task, too_big ? split_size_text : split_duration_text,
                                    at, true))
            return false;
        task.carries_gop = !task.last_gop.empty() && gop_is_open(gop, len);
        if (task.carries_gop)
            carried =
                bound_of_frames(task.last_gop.data(), static_cast<uint32_t>(task.last_gop.size()));
    }
    if (task.split_bytes != 0 && needed() > task.split_bytes) {
        finish_and_advance(view, gop_too_large_text(needed(), at, task.split_bytes));
        return false;
    }
    return true;
}

// A file the task read to its end is not chosen again.
bool left_behind(const export_task& task, const file_storage* f) {
    return std::find(task.left_files.begin(), task.left_files.end(), f) != task.left_files.end();
}

file_storage* covering_file(const export_task& task, uint64_t pts) {
    file_storage* chosen = nullptr;
    for (const auto& f : record_catalog) {
        if (f->total_start_pts <= pts && f->total_end_pts > pts + cover_margin_ms &&
            !left_behind(task, f.get())) {
            chosen = f.get();
        }
    }
    return chosen;
}

file_storage* next_file(const export_task& task, uint64_t pts) {
    file_storage* chosen = nullptr;
    for (const auto& f : record_catalog) {
        if (f->total_start_pts >= pts && !left_behind(task, f.get()) &&
            (!chosen || f->total_start_pts < chosen->total_start_pts)) {
            chosen = f.get();
        }
    }
    return chosen;
}

// The record file a range job starts in, and the pts of the GOP there
// that holds its start: the last such file in catalogue order (the one the
// covering rule would prefer); nullptr when no GOP holds the start.
file_storage* file_holding_start(const export_task& task, uint64_t& gop_pts) {
    file_storage* chosen = nullptr;
    for (const auto& f : record_catalog) {
        if (const gop_index_entry* g = f->gop_holding(main_stream_id, task.start_pts)) {
            chosen = f.get();
            gop_pts = g->pts;
        }
    }
    return chosen;
}

// Chooses and reopens the record file; true when cur_storage is set. A
// range job's first file is the one whose GOP holds its start, read from
// that GOP on; every later one is chosen from cur_pts.
bool choose_file(export_view& view, export_task& task) {
    uint64_t read_from = 0;
    file_storage* f = nullptr;
    if (!task.whole_file && task.trace.files_read.empty())
        f = file_holding_start(task, read_from);
    if (!f) {
        f = select_storage(task);
        read_from = task.cur_pts;
    }
    if (!f) {
        finish_and_advance(view, "");
        return false;
    }
    if (task.end_pts <= f->total_start_pts) {
        finish_and_advance(view, "");
        return false;
    }
    if (f->load_for_init() != 0) {
        f->close_file();
        finish_and_advance(view, open_record_failed_text(f->file_name, f->load_failure));
        return false;
    }
    task.cur_storage = f;
    trace_file_read(task, *f);
    task.read_ctx = read_context{};
    task.read_ctx.stream_id = main_stream_id;
    task.read_ctx.cur_pts = read_from;
    task.read_ctx.end_pts = task.end_pts;
    task.read_ctx.gop_cursor = 0;
    return true;
}

// Leaves a file that has nothing more for the range; select_storage never
// picks it again. cur_pts stays just past the last frame handed on, not at
// the file's declared end: a file whose last GOP claims to run on into the
// next file's first GOP must not make the export skip that GOP.
void leave_exhausted_file(export_task& task) {
    file_storage* f = task.cur_storage;
    f->close_file();
    task.cur_storage = nullptr;
    task.left_files.push_back(f);
}


// A video frame's sample through its codec's path (video_path.h).
int32_t write_video_sample(export_task& task, const frame_header& fh, const uint8_t* payload,
                           const annexb_scan* scan) {
    return fh.type == frame_type_h264
               ? write_h264_frame(task, payload, fh.payload_len, fh.pts, scan)
               : write_h265_frame(task, payload, fh.payload_len, fh.pts, scan);
}

// A part that begins at an open GOP: the GOP before it goes in first, as
// samples the decoder needs and the part's edits hide, as before a range's
// start (its pictures are not noted as presented; its damage and its
// dropped frames belong to the part before). Its audio comes along, so
// that the part's tracks begin together: a reader that buffers a little
// of each track before the edits' start does not wait on the video alone.
// true when it finished the task.
bool write_carried_gop(export_view& view, export_task& task) {
    task.carries_gop = false;
    const uint8_t* gop = task.last_gop.data();
    const auto len = static_cast<uint32_t>(task.last_gop.size());
    for (uint32_t pos = 0; len - pos >= frame_header_size;) {
        const frame_header fh = decode_frame_header(gop + pos);
        if (fh.payload_len > len - pos - frame_header_size)
            break;
        const uint8_t* payload = gop + pos + frame_header_size;
        pos += frame_header_size + fh.payload_len;
        if (fh.pts > task.end_pts && !task.whole_file)
            continue;
        if (fh.type == frame_type_aac) {
            if (write_aac_frame(task, payload, fh.payload_len, fh.pts) == 0) {
                trace_audio_frame(task, fh.pts, true);
                note_audio(task, fh.pts);
                task.audio_frame_count += 1;
            }
        } else if ((fh.type == frame_type_h264 || fh.type == frame_type_h265) &&
                   write_video_sample(task, fh, payload, scan_payload(payload, fh.payload_len)) ==
                       0) {
            trace_video_frame(task, fh.pts, true);
            task.frame_count += 1;
        }
        if (task.write_error != 0) {
            finish_and_advance(view, write_failed_text(output_name(task), task.write_error));
            return true;
        }
    }
    task.key_after_carried_gop = true;
    return false;
}

// After a GOP that wrote video, a job with a limit keeps what of it went
// into the output being written, for a part that may begin at the next;
// false when memory ran out (the job ended).
bool keep_last_gop(export_view& view, export_task& task) {
    if (task.split_bytes == 0 && task.split_ms == 0)
        return true;
    const uint8_t* from = task.walking_gop + task.walked_from;
    try {
        task.last_gop.assign(from, task.walking_gop + std::max(task.walked_from, task.walked_to));
    } catch (const std::bad_alloc&) {
        task.last_gop = {};
        finish_and_advance(view, "Error: out of memory for a GOP kept for the next part");
        return false;
    }
    return true;
}

// Reads one GOP and walks it.
void read_gop(export_view& view, export_task& task) {
    const int32_t r = task.cur_storage->read_frame(task.read_ctx);
    if (r < 0) {
        // That GOP is lost; the context already points past it.
        skip_gop(task, task.read_ctx.gop_offset, task.read_ctx.failure);
        return;
    }
    if (r == 0) {
        trace_file_exhausted(task, *task.cur_storage);
        if (task.cur_storage->total_end_pts < task.end_pts) {
            leave_exhausted_file(task);
            return;
        }
        finish_and_advance(view, "");
        return;
    }
    if (!split_before_gop(view, task, gop_buffer_data(), static_cast<uint32_t>(r)))
        return;
    note_gop(task);
    task.gop_serial += 1;
    task.bytes_read += static_cast<uint64_t>(r);
    if (!task.mp4.room_kept &&
        !keep_index_room(view, task, gop_buffer_data(), static_cast<uint32_t>(r)))
        return;
    // The samples borrow the GOP's bytes until the batch ends, before the
    // next read_frame; a task finished on the way, or an output finished
    // at a change, wrote them at its finish.
    mp4::begin_batch(task.mp4.writer);
    if (task.carries_gop && write_carried_gop(view, task))
        return;
    const gop_span span{task.read_ctx.gop_pts, task.read_ctx.gop_duration};
    const uint32_t frames_before = task.frame_count;
    if (handle_frame_data(view, task, gop_buffer_data(), static_cast<uint32_t>(r), &span))
        return;
    task.key_after_carried_gop = false;  // a GOP that wrote no picture keeps it from the next
    if (const int rc = mp4::end_batch(task.mp4.writer)) {
        task.write_error = rc;
        finish_and_advance(view, write_failed_text(output_name(task), rc));
        return;
    }
    if (task.frame_count != frames_before)
        keep_last_gop(view, task);
}

// The number inside the time marker {"ts":NNN} that begins at `at` (the
// first one of the payload); 0 when there is none.
uint64_t time_marker_value(const uint8_t* payload, uint32_t payload_len, std::optional<size_t> at) {
    if (!at)
        return 0;
    const size_t digits = *at + sizeof time_marker;
    const size_t limit = std::min<size_t>(payload_len, digits + time_marker_span);
    size_t brace = digits;
    while (brace < limit && payload[brace] != 0x7D)
        ++brace;
    if (brace >= limit)
        return 0;
    size_t i = digits;
    while (i < brace && std::isspace(payload[i]))
        ++i;
    uint64_t value = 0;
    for (; i < brace && payload[i] >= '0' && payload[i] <= '9'; ++i) {
        const uint64_t digit = payload[i] - '0';
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return std::numeric_limits<uint64_t>::max();
        }
        value = value * 10 + digit;
    }
    return value;
}

// One video frame; true when it finished the task.
bool handle_video_frame(export_view& view, export_task& task, const frame_header& fh,
                        const uint8_t* payload) {
    // The start codes and the time marker in one pass; without the scan
    // the frame fails in its path.
    const annexb_scan* scan =
        scan_payload(payload, fh.payload_len, time_marker, sizeof time_marker);
    const std::optional<size_t> marker_at =
        scan ? std::optional<size_t>(scan->pattern_at) : std::nullopt;
    const uint64_t marker = time_marker_value(payload, fh.payload_len, marker_at);
    if (marker != 0 && marker > task.end_pts) {
        log_write("record_file_download handle_frame_data, reach end[%llu] < pts[%llu]",
                  static_cast<unsigned long long>(task.end_pts),
                  static_cast<unsigned long long>(marker));
        task.trace.end_marker = marker;
        finish_and_advance(view, "");
        return true;
    }
    // Pictures after the range are not written: no picture shown needs
    // them, none being reordered.
    if (fh.pts > task.end_pts && !task.whole_file)
        return false;
    if (task.video_type != 0 && fh.type != task.video_type) {
        log_write("record_file_download handle_frame_data, video_type change[%d-->%d]",
                  static_cast<int>(task.video_type), static_cast<int>(fh.type));
        if (!go_on_into_next_output(view, task, video_type_change_text, fh.pts))
            return true;
    }
    if (task.video_type == 0)
        task.video_type = fh.type;
    int32_t written = write_video_sample(task, fh, payload, scan);
    if (written == video_picture_size_changed) {
        // The frame of the new size makes the next output's track.
        if (!go_on_into_next_output(view, task, picture_size_change_text, fh.pts))
            return true;
        task.video_type = fh.type;
        written = write_video_sample(task, fh, payload, scan);
    }
    trace_video_frame(task, fh.pts, written == 0);
    // A picture before the start, written for the decoder, is no progress.
    if (fh.pts >= task.start_pts)
        task.cur_pts = fh.pts + 1;
    // Only frames that became samples count: a job whose frames were all
    // dropped has no video to show for them.
    if (written == 0) {
        if (presents(task, fh.pts)) {
            note_picture(task, fh.pts);
            write_time_marks(task, fh.pts);
        }
        task.frame_count += 1;
    }
    return false;
}

}  // namespace

int open_task_writer(export_task& task, const mp4_writer_io& io, void* file, uint64_t max_reserve) {
    note_footage(task);
    *task.codec = codec_state{};
    task.mp4 = mp4_output{};
    task.mp4.writer = mp4::create(io, file);
    if (!task.mp4.writer)
        return -1;
    task.mp4.room_max = max_reserve;
    return add_case_metadata(task.mp4.writer, task.details);
}

void on_export_timer(export_view& view, int timer_id) {
    if (timer_id == progress_timer_id) {
        refresh_progress(view);
    } else if (timer_id == step_timer_id) {
        export_step(view);
    }
}

void refresh_progress(export_view& view) {
    export_task* task = running_task();
    if (!task)
        return;
    view.set_progress(export_tasks.current, progress_text(progress_percent(*task)));
}

void export_step(export_view& view) {
    if (export_tasks.paused)
        return;
    if (!export_tasks.completed && export_tasks.current == task_count()) {
        export_tasks.completed = true;
        view.set_status(run_status_text());
        view.set_close_caption("ok");
    }
    export_task* task = running_task();
    if (!task)
        return;
    if (task->already_exported) {
        finish_and_advance(view, "");
        return;
    }
    // A writer that the caller made over an io of its own counts as an
    // open output too.
    if (!task->out_file && !task->mp4.writer && !open_output(view, *task))
        return;
    if (!task->cur_storage && !choose_file(view, *task))
        return;
    read_gop(view, *task);
}

int export_steps(export_view& view, const step_limits& limits) {
    const auto until = std::chrono::steady_clock::now() + limits.budget;
    int steps = 0;
    for (;;) {
        export_step(view);
        ++steps;
        if (export_tasks.paused || export_tasks.completed || export_tasks.current < 0)
            return steps;
        if (limits.max_steps > 0 && steps >= limits.max_steps)
            return steps;
        if (std::chrono::steady_clock::now() >= until)
            return steps;
        if (limits.input_waiting && limits.input_waiting())
            return steps;
    }
}

file_storage* select_storage(export_task& task) {
    if (file_storage* f = covering_file(task, task.cur_pts))
        return f;
    file_storage* next = next_file(task, task.cur_pts);
    if (!next)
        return nullptr;
    task.cur_pts = next->total_start_pts;
    // A file of 1000 ms or less never covers its own start; it is read
    // anyway rather than chosen again and again.
    if (file_storage* f = covering_file(task, task.cur_pts))
        return f;
    return next;
}

bool handle_frame_data(export_view& view, export_task& task, const uint8_t* gop, uint32_t len,
                       const gop_span* span) {
    task.walking_gop = gop;
    task.walking_gop_len = len;
    task.walked_from = 0;
    task.walked_to = 0;
    // A GOP whose declared span misses the range is not what the range asked for.
    if (span && (span->pts + span->duration < task.start_pts || span->pts > task.end_pts)) {
        log_write("record_file_download handle_frame_data, gop pts[%llu] outside the range",
                  static_cast<unsigned long long>(span->pts));
        skip_gop(task, task.read_ctx.gop_offset, gop_outside_range);
        return false;
    }
    uint32_t pos = 0;
    uint32_t handed_on = 0;  // frames of this GOP before the one at pos
    // The rest of the GOP from pos is damage: the GOP is cut there, or
    // skipped when nothing of it went out.
    const auto damaged_from = [&](const char* reason) {
        if (handed_on == 0) {
            skip_gop(task, task.read_ctx.gop_offset, reason);
        } else {
            cut_short(task, task.read_ctx.gop_offset, reason, handed_on);
        }
    };
    while (pos < len) {
        const uint32_t left = len - pos;
        if (left < frame_header_size) {
            // A cut header still names its payload_len when those four bytes
            // (offset 12) lie inside the GOP; nothing past the GOP is read.
            const uint32_t claimed = left >= frame_payload_len_at + 4
                                         ? read_u32_le(gop + pos + frame_payload_len_at)
                                         : 0;
            log_write("parse gop wrong, frame_len[%d] pos[%d] len[%d]\n", static_cast<int>(claimed),
                      static_cast<int>(pos), static_cast<int>(len));
            damaged_from(frame_past_gop);
            return false;
        }
        const frame_header fh = decode_frame_header(gop + pos);
        if (fh.payload_len > left - frame_header_size) {
            log_write("parse gop wrong, frame_len[%d] pos[%d] len[%d]\n",
                      static_cast<int>(fh.payload_len), static_cast<int>(pos),
                      static_cast<int>(len));
            damaged_from(frame_past_gop);
            return false;
        }
        // Frames of another time than their GOP's (an index entry that
        // points at other bytes, a file swapped under the index) would
        // show other footage under this time.
        if (span && (fh.pts < span->pts || fh.pts > span->pts + span->duration)) {
            log_write(
                "record_file_download handle_frame_data, frame pts[%llu] outside gop[%llu, "
                "%u]",
                static_cast<unsigned long long>(fh.pts), static_cast<unsigned long long>(span->pts),
                static_cast<unsigned>(span->duration));
            damaged_from(frame_outside_gop);
            return false;
        }
        if (!grow_sample_buffer(fh.payload_len + sample_headroom)) {
            finish_and_advance(view, "Error: out of memory for a frame sample");
            return true;
        }
        const uint8_t* payload = gop + pos + frame_header_size;
        if (fh.type == frame_type_h264 || fh.type == frame_type_h265) {
            if (handle_video_frame(view, task, fh, payload))
                return true;
        } else if (fh.type == frame_type_aac && (fh.pts <= task.end_pts || task.whole_file) &&
                   fh.pts >= task.output.audio_from_pts) {
            const int32_t written = write_aac_frame(task, payload, fh.payload_len, fh.pts);
            if (written == audio_format_changed) {
                // The next output reads this GOP again from its key frame:
                // its pictures before this frame for the decoder, its audio
                // from the new format's first frame, held back as damage
                // while it stood alone, when that lies in this GOP (else it
                // stays dropped, and the audio begins here).
                const codec_state& cs = *task.codec;
                const bool first_here = cs.pending_audio_gop == task.gop_serial;
                const uint64_t audio_from = first_here ? cs.pending_audio_pts : fh.pts;
                if (first_here && task.trace.dropped_audio_frames > 0)
                    task.trace.dropped_audio_frames -= 1;
                if (!go_on_into_next_output(view, task, audio_config_change_text, fh.pts))
                    return true;
                task.output.audio_from_pts = audio_from;
                pos = 0;
                handed_on = 0;
                task.walked_from = 0;
                task.walked_to = 0;
                continue;
            }
            trace_audio_frame(task, fh.pts, written == 0);
            if (written == 0) {
                note_audio(task, fh.pts);
                task.audio_frame_count += 1;
            }
        }
        if (task.write_error != 0) {
            finish_and_advance(view, write_failed_text(task.out_path, task.write_error));
            return true;
        }
        pos += frame_header_size + fh.payload_len;
        handed_on += 1;
        task.walked_to = pos;
    }
    return false;
}
