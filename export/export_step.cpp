// The export step: open the running task's output, choose the record
// file, read one GOP and hand its frames to the codec paths; the steps of
// one timer tick; and the progress refresh.
#include "export/export_step.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>

#include "catalog/record_catalog.h"
#include "common/bytes.h"
#include "common/log.h"
#include "common/platform.h"
#include "export/aac_path.h"
#include "export/export_trace.h"
#include "export/index_room.h"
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
    // Checked again here, not only when the job was made: the path may
    // have become a link to a record file since.
    if (const std::string refusal = out_path_refusal(task.out_path); !refusal.empty()) {
        finish_and_advance(view, refusal);
        return false;
    }
    const std::string open_failed =
        "Error: open out file[" + platform::path_text(task.out_path) + "] ";
    int err = 0;
    task.out_lock = platform::take_lock(lock_path_of(task.out_path), err);
    if (task.out_lock == platform::no_file) {
        finish_and_advance(
            view, err == EAGAIN ? out_busy_text(task.out_path) : open_failed + failed_text(err));
        return false;
    }
    task.out_file = create_output_file(task.out_path, task.part_path, err, task.writing_thread);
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
        finish_and_advance(view, write_failed_text(task.out_path, rc));
        return false;
    }
    view.set_status("export: " + platform::path_text(task.out_path));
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

// Keeps the room for moov before the first GOP's samples, as that GOP
// says; true when the step may go on.
bool keep_index_room(export_view& view, export_task& task, uint32_t gop_len) {
    const uint64_t room = std::min(index_room(task, gop_buffer_data(), gop_len), task.mp4.room_max);
    if (const int rc = mp4::reserve_index(task.mp4.writer, room)) {
        task.write_error = rc;
        finish_and_advance(view, write_failed_text(task.out_path, rc));
        return false;
    }
    task.mp4.room_kept = true;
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
    note_gop(task);
    task.bytes_read += static_cast<uint64_t>(r);
    if (!task.mp4.room_kept && !keep_index_room(view, task, static_cast<uint32_t>(r)))
        return;
    // The samples borrow the GOP's bytes until the batch ends, before the
    // next read_frame; a task finished on the way wrote them at its finish.
    mp4_writer* w = task.mp4.writer;
    mp4::begin_batch(w);
    const gop_span span{task.read_ctx.gop_pts, task.read_ctx.gop_duration};
    if (handle_frame_data(view, task, gop_buffer_data(), static_cast<uint32_t>(r), &span))
        return;
    if (const int rc = mp4::end_batch(w)) {
        task.write_error = rc;
        finish_and_advance(view, write_failed_text(task.out_path, rc));
    }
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
    if (task.video_type == 0)
        task.video_type = fh.type;
    if (fh.type != task.video_type) {
        log_write("record_file_download handle_frame_data, video_type change[%d-->%d]",
                  static_cast<int>(task.video_type), static_cast<int>(fh.type));
        finish_and_advance(view, video_type_change_text);
        return true;
    }
    const int32_t written = fh.type == frame_type_h264
                                ? write_h264_frame(task, payload, fh.payload_len, fh.pts, scan)
                                : write_h265_frame(task, payload, fh.payload_len, fh.pts, scan);
    if (written == video_picture_size_changed) {
        finish_and_advance(view, picture_size_change_text);
        return true;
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
        } else if (fh.type == frame_type_aac && (fh.pts <= task.end_pts || task.whole_file)) {
            const int32_t written = write_aac_frame(task, payload, fh.payload_len, fh.pts);
            if (written == audio_format_changed) {
                // The frame before it was held back as damage while it stood
                // alone; it was the new format's first frame.
                if (task.trace.dropped_audio_frames > 0)
                    task.trace.dropped_audio_frames -= 1;
                finish_and_advance(view, audio_config_change_text);
                return true;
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
    }
    return false;
}
