// The evidence manifest as JSON text, read back for verification, and the
// sha256sum line beside it.
#include "evidence/manifest.h"

#include <algorithm>

#include "catalog/date_text.h"
#include "catalog/instant_json.h"
#include "common/json.h"
#include "common/platform.h"
#include "storage/record_format.h"

namespace {

void file_members(json_writer& j, const manifest_file& f) {
    j.str("file_name", f.file_name);
    j.num("size", f.size);
    j.str("sha256", f.sha256);
}

const char* codec_name(uint32_t video_type) {
    switch (video_type) {
        case frame_type_h264:
            return "h264";
        case frame_type_h265:
            return "h265";
        default:
            return "";
    }
}

bool is_sha256_text(const std::string& s) {
    if (s.size() != 64)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A name that stays inside the directory it is looked up in.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// file_name, size and sha256 of one file object; false with error.
bool read_file_entry(const json_value* v, const char* what, manifest_file& f, std::string& error) {
    const json_value* name = v ? v->find("file_name") : nullptr;
    const json_value* size = v ? v->find("size") : nullptr;
    const json_value* hash = v ? v->find("sha256") : nullptr;
    if (!name || name->type != json_value::kind::string || !is_plain_name(name->text) || !size ||
        !size->as_u64(f.size) || !hash || !is_sha256_text(hash->text)) {
        error = std::string(what) + ": file_name, size or sha256 missing or malformed";
        return false;
    }
    f.file_name = name->text;
    f.sha256 = hash->text;
    if (const json_value* path = v->find("path"); path && path->type == json_value::kind::string)
        f.path = path->text;
    return true;
}

}  // namespace

manifest manifest_of_task(const export_task& task) {
    manifest m;
    const export_trace& t = task.trace;
    m.range = report_range(task);
    m.description = description_text(task);
    m.interrupted = task.result.outcome == job_outcome::cancelled ||
                    task.result.outcome == job_outcome::interrupted;
    for (const trace_file& f : t.files_read) {
        manifest_file r;
        r.file_name = f.file_name;
        r.path = platform::path_text(f.file_path);
        r.total_start_pts = f.total_start_pts;
        r.total_end_pts = f.total_end_pts;
        r.scan_stopped = std::find(t.stopped_scans.begin(), t.stopped_scans.end(), f.file_name) !=
                         t.stopped_scans.end();
        m.records.push_back(std::move(r));
    }
    const codec_state& cs = *task.codec;
    m.video_codec = codec_name(task.video_type);
    m.width = cs.video_width;
    m.height = cs.video_height;
    m.video_samples = task.frame_count;
    m.first_video_pts = t.first_video_pts;
    m.last_video_pts = t.last_video_pts;
    if (task.audio_frame_count > 0) {
        m.audio_codec = "aac";
        m.sample_rate = cs.aac_config.sample_rate;
        m.channels = cs.aac_config.channels;
    }
    m.audio_samples = task.audio_frame_count;
    m.first_audio_pts = t.first_audio_pts;
    m.last_audio_pts = t.last_audio_pts;
    m.clock_track = task.mp4.clock_track >= 0;
    m.keep_gaps = task.keep_gaps;
    for (const closed_gap& g : t.gaps)
        m.gaps.push_back({g.before_pts, g.after_pts});
    m.skipped_gops = task.skipped_gops;
    m.cut_gops = task.cut_gops;
    m.dropped_video_frames = t.dropped_video_frames;
    m.dropped_audio_frames = t.dropped_audio_frames;
    m.end_marker = t.end_marker;
    m.details = task.details;
    m.output.file_name = platform::path_text(task.out_path.filename());
    m.output.path = platform::path_text(task.out_path);
    return m;
}

std::string manifest_json(const manifest& m) {
    json_writer j(true);
    j.open('{');
    j.str("tool", m.tool);
    j.str("version", m.version);
    j.str("exported_at", format_iso_utc_text(m.exported_at));
    j.str("utc_offset", utc_offset_text(m.exported_at));
    clock_members(j);
    j.signed_num("clock_offset_ms", clock_offset());
    write_range_json(j, m.range);
    j.str("description", m.description);
    j.flag("interrupted", m.interrupted);
    j.object("case", [&] {
        for (const case_field& f : case_fields())
            j.str(f.name, m.details.*f.text);
    });
    j.list("records", m.records, [&](const manifest_file& r) {
        file_members(j, r);
        j.str("path", r.path);
        write_instant(j, "total_start", r.total_start_pts);
        write_instant(j, "total_end", r.total_end_pts);
        j.flag("scan_stopped", r.scan_stopped);
    });
    j.object("video", [&] {
        j.str("codec", m.video_codec);
        j.num("width", static_cast<uint64_t>(m.width < 0 ? 0 : m.width));
        j.num("height", static_cast<uint64_t>(m.height < 0 ? 0 : m.height));
        j.num("samples", m.video_samples);
        write_instant(j, "first", m.first_video_pts);
        write_instant(j, "last", m.last_video_pts);
        j.num("dropped_frames", m.dropped_video_frames);
        j.str("stream_sha256", m.video_stream_sha256);
    });
    if (m.audio_codec.empty()) {
        j.null("audio");
    } else {
        j.object("audio", [&] {
            j.str("codec", m.audio_codec);
            j.num("sample_rate", m.sample_rate);
            j.num("channels", m.channels);
            j.num("samples", m.audio_samples);
            write_instant(j, "first", m.first_audio_pts);
            write_instant(j, "last", m.last_audio_pts);
            j.num("dropped_frames", m.dropped_audio_frames);
            j.str("stream_sha256", m.audio_stream_sha256);
        });
    }
    j.flag("clock_track", m.clock_track);
    j.flag("keep_gaps", m.keep_gaps);
    j.list("gaps_closed", m.gaps, [&](const manifest_gap& g) {
        write_instant(j, "before", g.before_pts);
        write_instant(j, "after", g.after_pts);
        j.num("length_ms", g.after_pts - g.before_pts);
    });
    j.list("skipped_gops", m.skipped_gops, [&](const skipped_gop& g) {
        j.str("file_name", g.file_name);
        j.num("offset", g.offset);
        j.str("reason", g.reason);
    });
    // GOPs cut short at damage: kept_frames of their frames are in the output.
    j.list("cut_gops", m.cut_gops, [&](const cut_gop& g) {
        j.str("file_name", g.file_name);
        j.num("offset", g.offset);
        j.str("reason", g.reason);
        j.num("kept_frames", g.kept_frames);
    });
    if (m.end_marker == 0) {
        j.null("end_marker");
    } else {
        j.object("end_marker", [&] { write_instant(j, "time", m.end_marker); });
    }
    if (m.signing_key_sha256.empty()) {
        j.null("signing_key");
    } else {
        j.object("signing_key", [&] {
            j.str("algorithm", "ECDSA P-256 with SHA-256");
            j.str("public_key_sha256", m.signing_key_sha256);
        });
    }
    j.object("output", [&] { file_members(j, m.output); });
    j.close('}');
    j.text += '\n';
    return j.text;
}

int read_manifest(const std::string& text, manifest& m, std::string& error) {
    json_value v;
    // Text that is no JSON object, or an object with none of a manifest's
    // members, is something else altogether.
    if (!parse_json(text, v, error) || v.type != json_value::kind::object ||
        (!v.find("tool") && !v.find("output") && !v.find("records"))) {
        error = "not an evidence manifest";
        return manifest_unknown;
    }
    m = manifest{};
    if (!read_file_entry(v.find("output"), "output", m.output, error))
        return manifest_malformed;
    const json_value* records = v.find("records");
    if (!records || records->type != json_value::kind::array) {
        error = "records missing";
        return manifest_malformed;
    }
    for (const json_value& r : records->items) {
        m.records.emplace_back();
        if (!read_file_entry(&r, "record", m.records.back(), error))
            return manifest_malformed;
    }
    if (const json_value* tool = v.find("tool"); tool && tool->type == json_value::kind::string)
        m.tool = tool->text;
    if (const json_value* key = v.find("signing_key")) {
        const json_value* h = key->find("public_key_sha256");
        if (h && is_sha256_text(h->text))
            m.signing_key_sha256 = h->text;
    }
    const std::pair<const char*, std::string*> streams[] = {{"video", &m.video_stream_sha256},
                                                            {"audio", &m.audio_stream_sha256}};
    for (const auto& [name, hash] : streams) {
        const json_value* track = v.find(name);
        const json_value* h = track ? track->find("stream_sha256") : nullptr;
        if (!h)
            continue;
        if (!is_sha256_text(h->text)) {
            error = std::string(name) + ": stream_sha256 malformed";
            return manifest_malformed;
        }
        *hash = h->text;
    }
    return 0;
}

std::string sha256sum_line(const std::string& sha256, const std::string& file_name) {
    std::string name;
    bool escaped = false;
    for (char c : file_name) {
        if (c == '\\') {
            name += "\\\\";
            escaped = true;
        } else if (c == '\n') {
            name += "\\n";
            escaped = true;
        } else {
            name += c;
        }
    }
    return (escaped ? "\\" : "") + sha256 + "  " + name + "\n";
}
