// Shared by the export engine tests: a view that records every call, log
// capture, a per-test directory, record files made from the ffmpeg streams,
// and an output with a real MP4 writer for the codec-path tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/record_catalog.h"
#include "common/log.h"
#include "common/platform.h"
#include "export/export_step.h"
#include "export/output_file.h"
#include "export/task_list.h"
#include "export/video_path.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_dir.h"
#include "tools/es/elementary_stream.h"
#include "tools/record_writer/record_writer.h"

using bytes = std::vector<uint8_t>;

// Every export_view call in order, and the latest text of each cell.
class recording_view : public export_view {
  public:
    std::vector<std::string> calls;
    std::map<int, std::string> progress;
    std::map<int, std::string> description;  // absent: never set
    std::string status;
    std::string caption = "Cancel";

    void set_progress(int row, const std::string& text) override {
        calls.push_back("progress " + std::to_string(row) + " " + text);
        progress[row] = text;
    }
    void set_description(int row, const std::string& text) override {
        calls.push_back("description " + std::to_string(row) + " " + text);
        description[row] = text;
    }
    void set_status(const std::string& text) override {
        calls.push_back("status " + text);
        status = text;
    }
    void set_close_caption(const std::string& text) override {
        calls.push_back("caption " + text);
        caption = text;
    }
};

// The ffmpeg-made stream of that name, empty when the media are missing.
inline std::filesystem::path media_file(const std::string& name) {
    const char* dir = std::getenv("REC2MP4_MEDIA_DIR");
    if (!dir)
        return {};
    std::filesystem::path p = std::filesystem::path(dir) / name;
    return std::filesystem::exists(p) ? p : std::filesystem::path{};
}

#define NEED_MEDIA(name)                                      \
    do {                                                      \
        if (media_file(name).empty())                         \
            GTEST_SKIP() << "media stream missing: " << name; \
    } while (0)

inline std::vector<access_unit> load_units(const std::string& name, es_codec codec) {
    bytes stream;
    if (!read_file_bytes(media_file(name), stream))
        return {};
    return split_access_units(stream, codec);
}

inline std::vector<bytes> load_adts(const std::string& name) {
    bytes stream;
    if (!read_file_bytes(media_file(name), stream))
        return {};
    return split_adts_frames(stream);
}

// Video frames every frame_ms from base, grouped from key frame to key
// frame; audio frames (every ~23 ms from base) go into the GOP of their time.
inline std::vector<rec_gop> make_gops(const std::vector<access_unit>& units, uint8_t type,
                                      uint64_t base, const std::vector<bytes>& audio = {},
                                      uint64_t frame_ms = 40) {
    std::vector<rec_gop> gops;
    size_t a = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint64_t pts = base + i * frame_ms;
        if (units[i].key || gops.empty()) {
            rec_gop g;
            g.pts = pts;
            gops.push_back(g);
        }
        rec_gop& g = gops.back();
        const uint64_t next = base + (i + 1) * frame_ms;
        g.frames.push_back({pts, type, units[i].data});
        for (; a < audio.size() && base + a * 1024 * 1000 / 44100 < next; ++a) {
            g.frames.push_back({base + a * 1024 * 1000 / 44100, 4, audio[a]});
        }
        g.duration = static_cast<uint16_t>(next - 1 - g.pts);
    }
    return gops;
}

class export_test : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    recording_view view;

    void SetUp() override {
        dir = fresh_test_dir("rec2mp4_export_");
        reset_lists();
    }
    void TearDown() override {
        reset_lists();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static void reset_lists() {
        clear_tasks();
        export_tasks.current = -1;
        export_tasks.completed = false;
        export_tasks.paused = false;
        clear_record_catalog();
    }

    // Writes record files and loads them as the catalogue, in this order.
    void load_catalog(const std::vector<rec_file_spec>& files) {
        std::vector<std::string> names;
        std::vector<std::filesystem::path> paths;
        for (size_t i = 0; i < files.size(); ++i) {
            names.push_back("rec" + std::to_string(i) + ".bin");
            paths.push_back(dir / names.back());
            ASSERT_TRUE(write_record_file(paths.back(), files[i]));
        }
        load_record_catalog(names, paths, nullptr);
        ASSERT_EQ(record_catalog.size(), files.size());
    }

    export_task& add_job(uint64_t start, uint64_t end, const std::string& name = "out.mp4") {
        auto t = std::make_unique<export_task>();
        t->start_pts = t->cur_pts = start;
        t->end_pts = end;
        t->out_name = name;
        t->out_path = dir / name;
        export_task& added = add_task(std::move(t));
        export_tasks.current = 0;
        return added;
    }

    // Steps until the list is completed; the number of steps, or -1 when it
    // did not complete within the limit.
    int run_to_completion(int limit = 2000) {
        for (int i = 1; i <= limit; ++i) {
            export_step(view);
            if (export_tasks.completed)
                return i;
        }
        return -1;
    }

    // A task with an open output and writer, as the step's first tick
    // leaves it, for driving the codec paths directly. The file is made at
    // out_path itself, without a part to rename, so that closing the task
    // leaves it there whatever frame_count says.
    export_task& open_job(const std::string& name = "out.mp4") {
        export_task& t = add_job(0, 0, name);
        int err = 0;
        t.out_file = output_over_stream(platform::open_stream(t.out_path, "wb+", err));
        EXPECT_NE(t.out_file->stream, nullptr) << err;
        t.mp4.writer = mp4::create(output_file_io(), t.out_file.get());
        EXPECT_NE(t.mp4.writer, nullptr);
        EXPECT_TRUE(grow_sample_buffer(1 << 20));
        return t;
    }
};
