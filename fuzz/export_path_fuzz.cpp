// Fuzz entry for the whole export path: catalogue load, the export step
// over the whole span of the file, the codec paths and the MP4 writer into
// memory, then the structure of the MP4 against the samples written.
#include "fuzz/export_path_fuzz.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/record_catalog.h"
#include "common/bytes.h"
#include "common/log.h"
#include "export/export_commands.h"
#include "export/export_step.h"
#include "export/task_list.h"
#include "fuzz/fuzz_io.h"
#include "fuzz/fuzz_support.h"
#include "mp4/mp4_writer.h"
#include "tools/box_reader/box_reader.h"

namespace {

void check(bool ok, const char* what) {
    fuzz_check(ok, "export path", what);
}

// The output file in memory. Once the room for moov is kept (before the
// first GOP's samples) and until the writer's finish begins (the first
// seek, read or opened room after that), every byte written is sample data
// (in writes or gather writes); it is kept apart to compare with the
// result. Opening room at the head
// is offered or refused as the input's size says, so that finish takes
// each of its three ways.
struct memory_file {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    const bool* room_kept = nullptr;  // the task's
    bool finishing = false;
    bool room_offered = false;
    std::vector<uint8_t> sample_data;
};

constexpr uint32_t room_unit = 4096;

bool past_the_room(const memory_file& f) {
    return f.room_kept && *f.room_kept;
}

int read_cb(void* file, void* buffer, uint64_t n) {
    auto* f = static_cast<memory_file*>(file);
    f->finishing = past_the_room(*f);
    if (f->pos > f->bytes.size() || n > f->bytes.size() - f->pos)
        return 5;  // EIO: the writer reads only what it wrote
    std::memcpy(buffer, f->bytes.data() + f->pos, n);
    f->pos += n;
    return 0;
}

int write_cb(void* file, const void* data, uint64_t n) {
    auto* f = static_cast<memory_file*>(file);
    if (f->pos + n > f->bytes.size())
        f->bytes.resize(f->pos + n);
    std::memcpy(f->bytes.data() + f->pos, data, n);
    f->pos += n;
    if (past_the_room(*f) && !f->finishing) {
        const auto* p = static_cast<const uint8_t*>(data);
        f->sample_data.insert(f->sample_data.end(), p, p + n);
    }
    return 0;
}

int seek_cb(void* file, uint64_t offset) {
    auto* f = static_cast<memory_file*>(file);
    f->finishing = past_the_room(*f);
    f->pos = offset;
    return 0;
}

int64_t tell_cb(void* file) {
    return static_cast<int64_t>(static_cast<memory_file*>(file)->pos);
}

int insert_room_cb(void* file, uint64_t offset, uint64_t n) {
    auto* f = static_cast<memory_file*>(file);
    f->finishing = past_the_room(*f);
    if (!f->room_offered)
        return mp4_io_unsupported;
    if (offset > f->bytes.size() || offset % room_unit != 0 || n % room_unit != 0)
        return 22;  // EINVAL, as the file system would say
    f->bytes.insert(f->bytes.begin() + static_cast<long>(offset), n, 0);
    return 0;
}

uint32_t room_unit_cb(void*) {
    return room_unit;
}

const mp4_writer_io memory_io = {read_cb,
                                 write_cb,
                                 seek_cb,
                                 tell_cb,
                                 insert_room_cb,
                                 room_unit_cb,
                                 write_each_part<write_cb>,
                                 reserve_nothing};

// A video sample is a run of NAL units, each behind its 4-byte length,
// that ends where the sample does.
bool length_prefixed(const uint8_t* p, uint64_t size) {
    uint64_t pos = 0;
    while (size - pos >= 4) {
        const uint64_t len = read_u32_be(p + pos);
        if (len > size - pos - 4)
            return false;
        pos += 4 + len;
    }
    return pos == size;
}

class quiet_view : public export_view {
  public:
    void set_progress(int, const std::string&) override {}
    void set_description(int, const std::string& text) override { description = text; }
    void set_status(const std::string&) override {}
    void set_close_caption(const std::string&) override {}
    std::string description;
};

// One placed sample: where the table says it is.
struct placed {
    uint64_t offset;
    uint64_t size;
};

// Top-level boxes, then every track's table against the samples written.
void check_mp4(const memory_file& f, const export_task& task) {
    std::string error;
    const std::vector<boxes::box> top = boxes::top_level(f.bytes, &error);
    check(error.empty(), "top-level boxes do not cover the file");
    // A free box between moov and mdat holds the rest of the room moov was
    // given.
    const bool free_box = top.size() == 4 && top[2].type == "free";
    check((top.size() == 3 || free_box) && top[0].type == "ftyp" && top[1].type == "moov" &&
              top.back().type == "mdat",
          "top level is not ftyp, moov, (free,) mdat");
    check(top.back().end() == f.bytes.size(), "mdat does not end the file");
    const boxes::box& mdat = top.back();

    std::vector<placed> samples;
    size_t video = 0, audio = 0;
    size_t tracks = 0;
    for (const boxes::box& b : boxes::children(f.bytes, top[1]))
        tracks += b.type == "trak";
    for (size_t i = 0; i < tracks; ++i) {
        boxes::sample_table t;
        check(boxes::read_sample_table(f.bytes, static_cast<int>(i), t, &error),
              "a sample table does not decode");
        check(t.timescale == 1000, "time scale is not 1000");
        // Video, audio and the chapter track (QuickTime text) of a range.
        check(t.handler == "vide" || t.handler == "soun" || t.handler == "text",
              "unknown handler");
        if (t.handler != "text")
            (t.handler == "vide" ? video : audio) += t.sizes.size();
        for (size_t k = 0; k < t.sizes.size(); ++k) {
            check(k == 0 || t.times[k] >= t.times[k - 1], "decode times go back");
            check(t.handler == "vide" || t.is_sync(k), "an audio sample is not a sync sample");
            check(t.offsets[k] >= mdat.payload() && t.offsets[k] <= mdat.end() &&
                      t.sizes[k] <= mdat.end() - t.offsets[k],
                  "a sample lies outside mdat");
            if (t.sizes[k] > 0)
                samples.push_back({t.offsets[k], t.sizes[k]});
            check(t.handler != "vide" || length_prefixed(f.bytes.data() + t.offsets[k], t.sizes[k]),
                  "a video sample is not a run of length-prefixed units");
        }
        for (size_t k = 1; k < t.sync.size(); ++k)
            check(t.sync[k] > t.sync[k - 1], "stss not ascending");
        check(t.sync.empty() || t.sync.back() <= t.sizes.size(), "stss past the last sample");
    }
    check(video <= task.frame_count, "more video samples than video frames");
    check(audio <= task.audio_frame_count, "more audio samples than audio frames");

    // The samples, in file order, lie back to back from the start of
    // mdat's payload, and mdat holds the bytes written, as they came.
    std::sort(samples.begin(), samples.end(),
              [](const placed& a, const placed& b) { return a.offset < b.offset; });
    uint64_t at = mdat.payload();
    for (const placed& sample : samples) {
        check(sample.offset == at, "samples not back to back");
        at += sample.size;
    }
    check(at == mdat.end(), "mdat holds bytes no sample owns");
    check(f.sample_data.size() == mdat.end() - mdat.payload() &&
              std::equal(f.sample_data.begin(), f.sample_data.end(),
                         f.bytes.begin() + static_cast<long>(mdat.payload())),
          "mdat's bytes are not the samples written");
}

}  // namespace

int fuzz_export_path(const uint8_t* data, size_t size) {
    set_log_sink(discard_log, nullptr);
    if (!write_fuzz_input(data, size))
        return 0;
    reset_task_list();
    load_record_catalog({"fuzz.bin"}, {fuzz_input_path()}, nullptr);
    if (record_catalog.empty()) {
        clear_record_catalog();
        return 0;
    }
    const file_storage& storage = *record_catalog[0];

    auto owned = std::make_unique<export_task>();
    owned->start_pts = owned->cur_pts = storage.total_start_pts;
    owned->end_pts = storage.total_end_pts;
    owned->out_name = "fuzz.mp4";
    export_task& task = add_task(std::move(owned));
    export_tasks.current = 0;
    // The step keeps room for moov by the range's first GOP and its GOP
    // count, up to 256 MiB; here at most 1 MiB, or less, so that inputs stay quick
    // and finish meets room too small as often as room that fits.
    static constexpr uint64_t reserve_caps[] = {0, 4096, 1 << 20};
    memory_file out;
    out.room_offered = size % 2 == 0;
    check(open_task_writer(task, memory_io, &out, reserve_caps[size % 3]) == 0,
          "writer not opened");
    out.room_kept = &task.mp4.room_kept;

    // Each step reads at most one GOP, so the export ends within a few
    // steps more than the file has GOPs.
    quiet_view view;
    const int limit = storage.gop_count + 8;
    int steps = 0;
    while (!export_tasks.completed && steps < limit) {
        export_step(view);
        ++steps;
    }
    check(export_tasks.completed, "the export did not end");
    check(task.mp4.writer == nullptr && !task.cur_storage, "the finished task holds resources");
    check(!storage.is_open(), "the record file stayed open");
    check(task.skipped_gops.size() <= static_cast<size_t>(storage.gop_count),
          "more GOPs skipped than the file holds");
    check(task.write_error == 0, "the writer failed on a file that cannot fail");
    check(task.skipped_gops.empty() || view.description.find(skipped_gops_text(
                                           task.skipped_gops.size())) != std::string::npos,
          "skipped GOPs not in the description");
    check_mp4(out, task);

    reset_task_list();
    clear_record_catalog();
    release_gop_buffer();
    return 0;
}
