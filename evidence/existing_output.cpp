// A finished export of a job, told by its manifest or by its movie header.
#include "evidence/existing_output.h"

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/record_catalog.h"
#include "common/bytes.h"
#include "common/json.h"
#include "common/platform.h"
#include "evidence/evidence.h"
#include "evidence/stream_hash.h"
#include "evidence/verify.h"
#include "tools/box_reader/box_reader.h"

namespace {

constexpr uint64_t seconds_1904_to_1970 = 2082844800;
constexpr uint64_t span_tolerance_ms = 1000;

bool member_u64(const json_value* v, const char* name, uint64_t& out) {
    const json_value* m = v ? v->find(name) : nullptr;
    return m && m->as_u64(out);
}

// A record file of the catalogue is the record as the manifest lists it:
// the same name, span and size. Another recorder's file of that name and
// span (a camera of the same make recording the same hours) is not, as
// its size tells.
bool in_catalog(const json_value& record) {
    const json_value* name = record.find("file_name");
    uint64_t size = 0, start = 0, end = 0;
    if (!name || name->type != json_value::kind::string || !member_u64(&record, "size", size) ||
        !member_u64(&record, "total_start_pts", start) ||
        !member_u64(&record, "total_end_pts", end))
        return false;
    for (const auto& f : record_catalog) {
        uint64_t have = 0;
        int err = 0;
        if (f->file_name == name->text && f->total_start_pts == start &&
            f->total_end_pts == end && platform::file_size(f->file_path, have, err) == 0 &&
            have == size)
            return true;
    }
    return false;
}

// The manifest asks for the task's range from the task's record files,
// and verify finds every output it lists as hashed.
bool manifest_matches(const export_task& task, const std::filesystem::path& manifest_at) {
    std::string text;
    std::string error;
    json_value m;
    if (!read_text_file(manifest_at, text) || !parse_json(text, m, error))
        return false;
    const json_value* records = m.find("records");
    if (!records || records->items.empty())
        return false;
    for (const json_value& record : records->items) {
        if (!in_catalog(record))
            return false;
    }
    uint64_t start = 0;
    uint64_t end = 0;
    const json_value* requested = m.find("requested");
    if (!member_u64(requested, "start_pts", start) || !member_u64(requested, "end_pts", end) ||
        start != task.start_pts || end != task.end_pts)
        return false;
    // An interrupted job's output is finished but not complete.
    const json_value* interrupted = m.find("interrupted");
    if (!interrupted || interrupted->type != json_value::kind::boolean || interrupted->boolean)
        return false;
    std::vector<verified_file> files;
    if (!verify_manifest(manifest_at, std::filesystem::path(), files, error))
        return false;
    for (const verified_file& f : files) {
        if (f.state != file_state::ok)
            return false;
    }
    return true;
}

// mvhd's creation time (seconds since 1970) and duration (ms).
bool movie_header(const std::vector<uint8_t>& moov, uint64_t& created, uint64_t& duration_ms) {
    const boxes::box mvhd = boxes::find(moov, "moov/mvhd");
    if (!mvhd.found() || mvhd.size < mvhd.header + 32)
        return false;
    const uint8_t* p = moov.data() + mvhd.payload();
    const bool v1 = p[0] == 1;
    if (v1 && mvhd.size < mvhd.header + 44)
        return false;
    const uint64_t creation = v1 ? read_u64_be(p + 4) : read_u32_be(p + 4);
    const uint32_t scale = read_u32_be(p + (v1 ? 20 : 12));
    const uint64_t duration = v1 ? read_u64_be(p + 24) : read_u32_be(p + 16);
    if (scale == 0 || creation < seconds_1904_to_1970)
        return false;
    created = creation - seconds_1904_to_1970;
    duration_ms = duration * 1000 / scale;
    return true;
}

// Every sample of every track lies inside the file's `size` bytes: an
// export cut short (a copy that stopped, a full disk) keeps its moov in
// front but not all its media data.
bool samples_inside(const std::vector<uint8_t>& moov, uint64_t size) {
    for (int i = 0; boxes::find(moov, "moov/trak[" + std::to_string(i) + "]").found(); ++i) {
        boxes::sample_table t;
        if (!boxes::read_sample_table(moov, i, t, nullptr, size))
            return false;
        for (std::size_t k = 0; k < t.offsets.size(); ++k) {
            if (t.offsets[k] > size || t.sizes[k] > size - t.offsets[k])
                return false;
        }
    }
    return true;
}

}  // namespace

bool is_finished_export(const export_task& task) {
    const std::filesystem::path manifest = manifest_path(task.out_path);
    if (platform::is_regular_file(manifest))
        return manifest_matches(task, manifest);
    if (!platform::is_regular_file(task.out_path))
        return false;
    std::vector<uint8_t> moov;
    std::string error;
    uint64_t created = 0;
    uint64_t duration_ms = 0;
    uint64_t size = 0;
    int err = 0;
    if (read_movie_box(task.out_path, moov, error) != 0 ||
        !movie_header(moov, created, duration_ms) ||
        platform::file_size(task.out_path, size, err) != 0 || !samples_inside(moov, size))
        return false;
    const uint64_t span = task.end_pts - task.start_pts;
    const uint64_t off = duration_ms > span ? duration_ms - span : span - duration_ms;
    return created == task.start_pts / 1000 && off <= span_tolerance_ms;
}
