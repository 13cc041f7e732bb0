// The record directories of the end-to-end export tests, each as the maker
// options of its sources in catalogue order; shared with the test that
// runs both builds of the command-line tool on them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/media.h"
#include "tools/maker/record_maker.h"

namespace e2e {

inline constexpr uint64_t base = 1638928696000;  // a whole second

// A recording of the given stream (nullptr: audio alone) starting offset ms
// after base, with the 4 s AAC stream unless audio is false.
inline maker_options source(const char* video, int64_t offset, bool audio = true) {
    maker_options o;
    if (video) {
        o.video = media(video);
        const std::string v = video;
        o.codec = v.find("265") != std::string::npos ? es_codec::h265 : es_codec::h264;
    }
    if (audio)
        o.audio = media("aac.adts");
    o.start_pts = static_cast<uint64_t>(static_cast<int64_t>(base) + offset);
    return o;
}

inline maker_options with(maker_options o, const std::function<void(maker_options&)>& change) {
    change(o);
    return o;
}

struct record_dir_spec {
    const char* name;
    std::vector<maker_options> sources;  // catalogue order
};

inline const std::vector<record_dir_spec>& record_dirs() {
    static const std::vector<record_dir_spec> dirs = {
        {"h264_with_aac", {source("h264_high.h264", 0)}},
        {"h265_with_aac_from_before_the_file", {source("h265.h265", 0)}},
        {"version1_found_by_recovery_scan",
         {with(source("h264_baseline.h264", 0),
               [](maker_options& o) {
                   o.ver = 1;
                   o.index = rec_index::none;
                   o.finished = false;
               })}},
        {"two_files_with_a_20s_gap",
         {with(source("h264_high.h264", 0),
               [](maker_options& o) {
                   o.gops_per_file = 2;
                   o.gap_ms = 20000;
               })}},
        {"invalid_gop_inside_the_range",
         {with(source("h264_high.h264", 0), [](maker_options& o) { o.invalid_gops = {1}; })}},
        {"marker_on_every_frame_up_to_the_end",
         {with(source("h264_high.h264", 0), [](maker_options& o) { o.mark_every_frame = true; })}},
        {"marker_past_the_range_end",
         {with(source("h264_high.h264", 0),
               [](maker_options& o) {
                   o.markers = {{2, base + 5000, false}};
               })}},
        {"codec_change_keeps_the_first_part",
         {source("h264_high.h264", 0), source("h265.h265", 5000)}},
        {"range_in_a_gap", {source("h264_high.h264", 0), source("h264_high.h264", 30000)}},
        {"range_after_the_last_file", {source("h264_high.h264", 0)}},
        {"audio_only", {source(nullptr, 0)}},
        {"overlapping_files_read_the_later", {source("h264_high.h264", 0), source("h265.h265", 0)}},
        {"audio_format_change_keeps_the_first_part",
         {source("h264_high.h264", 0),
          with(source("h264_high.h264", 4000),
               [](maker_options& o) { o.audio = media("aac_48k_mono.adts"); })}},
        {"picture_size_change_keeps_the_first_part",
         {source("h264_high.h264", 0), source("h264_444.h264", 4000)}},
        {"surround_audio",
         {with(source("h264_high.h264", 0),
               [](maker_options& o) { o.audio = media("aac_71.adts"); })}},
    };
    return dirs;
}

inline const record_dir_spec& record_dir(const std::string& name) {
    for (const record_dir_spec& d : record_dirs()) {
        if (name == d.name)
            return d;
    }
    std::abort();  // only this file's own names are asked for
}

// Every source planned into out_dir with distinct names (src0_..., src1_...),
// in order; false with error when a source cannot be read or planned.
inline bool plan_record_dir(const std::vector<maker_options>& sources,
                            const std::filesystem::path& out_dir, std::vector<made_file>& files,
                            std::string& error) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        maker_options o = sources[i];
        o.out_dir = out_dir;
        o.name = "src" + std::to_string(i);
        maker_input in;
        std::vector<made_file> planned;
        if (!load_maker_input(o, in, error) || !plan_records(o, in, planned, error))
            return false;
        files.insert(files.end(), planned.begin(), planned.end());
    }
    return true;
}

}  // namespace e2e
