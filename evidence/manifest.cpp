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

// Turns a finished task into a manifest, a manifest into JSON, and JSON back into what
// verification needs. manifest_of_task copies what the task knows; the caller fills in hashes,
// sizes, tool, version and export time before manifest_json writes the text. read_manifest takes
// back the file entries, stream hashes, tool and key fingerprint and leaves the rest at its
// defaults, so its result cannot be written out again without loss. A job with one output is
// described twice, at the top level and as its single part, and the two are separate copies that
// have to be kept equal.
void file_members(json_writer& j, const manifest_file& f) {
    j.str("file_name", f.file_name);
    j.num("size", f.size);
    j.str("sha256", f.sha256);
}

// A type that is neither of the two gives an empty text, which is written as the codec as it
// stands; the member is not left out.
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

// Upper-case digits are refused: hex_text writes lower case, so two hashes in this form can be
// compared as plain text.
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
    // A null v is allowed, so a caller can pass the result of a failed find straight in; all three
    // lookups are then null and it ends in the same error as a missing member.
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
    // Here v is not null, or name would have been null above. The path is optional: manifest_json
    // writes it for records but not for outputs.
    if (const json_value* path = v->find("path"); path && path->type == json_value::kind::string)
        f.path = path->text;
    return true;
}

// The stream hashes under "video" and "audio" of an output's object, where
// it has them; false with error when one is malformed.
bool read_stream_hashes(const json_value& v, std::string& video, std::string& audio,
                        std::string& error) {
    const std::pair<const char*, std::string*> streams[] = {{"video", &video}, {"audio", &audio}};
    for (const auto& [name, hash] : streams) {
        const json_value* track = v.find(name);
        const json_value* h = track ? track->find("stream_sha256") : nullptr;
        // No hash is no error: an older manifest has none, and an output without sound has null
        // for its audio. The text given by the caller then stays as it was.
        if (!h)
            continue;
        // A hash that is there but empty is malformed too, so a manifest written before its stream
        // hashes were filled in does not read back.
        if (!is_sha256_text(h->text)) {
            error = std::string(name) + ": stream_sha256 malformed";
            return false;
        }
        *hash = h->text;
    }
    return true;
}

// Fills in all but the size, the file's hash and the stream hashes, which need the written file or
// its samples. The path comes separately because output_of_task leaves the output's own path
// unset.
void fill_part(manifest_part& part, const job_output& o, const std::filesystem::path& path) {
    part.file.file_name = platform::path_text(path.filename());
    part.file.path = platform::path_text(path);
    part.begins = o.begins;
    part.begins_pts = o.begins_pts;
    // Without stretches there is no presented time, and part_members writes null in place of the
    // three values that follow.
    part.presented = !o.presented.stretches.empty();
    part.start_pts = presented_start_pts(o.presented);
    part.end_pts = presented_end_pts(o.presented);
    part.length_ms = presented_length_ms(o.presented);
    part.video_codec = codec_name(o.video_type);
    part.width = o.width;
    part.height = o.height;
    part.video_samples = o.video_frames;
    part.first_video_pts = o.first_video_pts;
    part.last_video_pts = o.last_video_pts;
    // The empty codec is the sign for "no audio" that track_objects goes by, so rate and channels
    // are set only together with it.
    if (o.audio_frames > 0) {
        part.audio_codec = "aac";
        part.sample_rate = o.sample_rate;
        part.channels = o.channels;
    }
    part.audio_samples = o.audio_frames;
    part.first_audio_pts = o.first_audio_pts;
    part.last_audio_pts = o.last_audio_pts;
}

// A task that delivered nothing (one its caller filled) as its one output.
job_output output_of_task(const export_task& task) {
    // The codec state is dereferenced unchecked, so a task without outputs must still have one
    // when its manifest is made. The fields not set here, begins among them, keep their defaults,
    // and part_members then writes begins_at as null.
    const codec_state& cs = *task.codec;
    const export_trace& t = task.trace;
    job_output o;
    o.video_type = task.video_type;
    o.width = cs.video_width;
    o.height = cs.video_height;
    o.sample_rate = cs.aac_config.sample_rate;
    o.channels = cs.aac_config.channels;
    o.video_frames = task.frame_count;
    o.audio_frames = task.audio_frame_count;
    o.first_video_pts = t.first_video_pts;
    o.last_video_pts = t.last_video_pts;
    o.first_audio_pts = t.first_audio_pts;
    o.last_audio_pts = t.last_audio_pts;
    o.presented = task.presented;
    return o;
}

// The "video" and "audio" objects of an output, or of the job: its
// format (codec, picture size or rate and channels) and stream hash when
// with_format; the frames the job dropped when dropped is given.
void track_objects(json_writer& j, const manifest_part& p, bool with_format,
                   const manifest* dropped) {
    j.object("video", [&] {
        if (with_format) {
            j.str("codec", p.video_codec);
            // A negative size is written as 0; cast as it is, -1 would come out as
            // 18446744073709551615.
            j.num("width", static_cast<uint64_t>(p.width < 0 ? 0 : p.width));
            j.num("height", static_cast<uint64_t>(p.height < 0 ? 0 : p.height));
        }
        j.num("samples", p.video_samples);
        write_instant(j, "first", p.first_video_pts);
        write_instant(j, "last", p.last_video_pts);
        if (dropped)
            j.num("dropped_frames", dropped->dropped_video_frames);
        if (with_format)
            j.str("stream_sha256", p.video_stream_sha256);
    });
    // Decided by the codec, not by the sample count, so a caller with audio to report must set
    // audio_codec even when with_format is false and the codec itself is not written.
    if (p.audio_codec.empty()) {
        j.null("audio");
        return;
    }
    j.object("audio", [&] {
        if (with_format) {
            j.str("codec", p.audio_codec);
            j.num("sample_rate", p.sample_rate);
            j.num("channels", p.channels);
        }
        j.num("samples", p.audio_samples);
        write_instant(j, "first", p.first_audio_pts);
        write_instant(j, "last", p.last_audio_pts);
        if (dropped)
            j.num("dropped_frames", dropped->dropped_audio_frames);
        if (with_format)
            j.str("stream_sha256", p.audio_stream_sha256);
    });
}

// The job's own tracks as an output's: the only one's, or its counts.
manifest_part job_tracks(const manifest& m) {
    // Puts the job's totals in the shape of a part, so that track_objects serves both. With
    // several parts the format fields are blank here, and manifest_json asks for the objects
    // without them.
    manifest_part p;
    p.video_codec = m.video_codec;
    p.width = m.width;
    p.height = m.height;
    p.video_samples = m.video_samples;
    p.first_video_pts = m.first_video_pts;
    p.last_video_pts = m.last_video_pts;
    p.video_stream_sha256 = m.video_stream_sha256;
    p.audio_codec = m.audio_codec;
    p.sample_rate = m.sample_rate;
    p.channels = m.channels;
    p.audio_samples = m.audio_samples;
    p.first_audio_pts = m.first_audio_pts;
    p.last_audio_pts = m.last_audio_pts;
    p.audio_stream_sha256 = m.audio_stream_sha256;
    return p;
}

void part_members(json_writer& j, const manifest_part& p) {
    file_members(j, p.file);
    j.str("begins", p.begins);
    // An empty begins means begins_pts holds no instant; written as a time, its default 0 would
    // read as 1970.
    if (p.begins.empty()) {
        j.null("begins_at");
    } else {
        j.object("begins_at", [&] { write_instant(j, "time", p.begins_pts); });
    }
    if (!p.presented) {
        j.null("presented");
    } else {
        j.object("presented", [&] {
            write_instant(j, "start", p.start_pts);
            write_instant(j, "end", p.end_pts);
            j.num("length_ms", p.length_ms);
        });
    }
    // The dropped frames are counted for the whole job, not for each output, so a part does not
    // state them.
    track_objects(j, p, true, nullptr);
}

}  // namespace

manifest manifest_of_task(const export_task& task) {
    manifest m;
    const export_trace& t = task.trace;
    m.range = report_range(task);
    m.description = description_text(task);
    // Both ways of stopping early count; a job that failed otherwise leaves this false and is told
    // by its description. is_finished_export refuses a manifest with this flag set, so that such a
    // job is run again.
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
    // A task that delivered no outputs still gets one part, at its own out_path. So the list is
    // not empty, which read_manifest would refuse as malformed.
    if (task.outputs.empty()) {
        m.parts.emplace_back();
        fill_part(m.parts.back(), output_of_task(task), task.out_path);
    }
    for (const job_output& o : task.outputs) {
        m.parts.emplace_back();
        fill_part(m.parts.back(), o, o.path);
    }
    // These are totals over the whole job. With two outputs of 500 and 300 frames the parts say
    // 500 and 300, and this the task's own count.
    m.video_samples = task.frame_count;
    m.first_video_pts = t.first_video_pts;
    m.last_video_pts = t.last_video_pts;
    m.audio_samples = task.audio_frame_count;
    m.first_audio_pts = t.first_audio_pts;
    m.last_audio_pts = t.last_audio_pts;
    // One part's format is also the job's. With several, codec and picture size belong to each
    // part and stay empty at the top.
    if (m.parts.size() == 1) {
        const manifest_part& only = m.parts.front();
        m.video_codec = only.video_codec;
        m.width = only.width;
        m.height = only.height;
        m.audio_codec = only.audio_codec;
        m.sample_rate = only.sample_rate;
        m.channels = only.channels;
        // Copied while size and hash are still unset: filling them in later in the part does not
        // change this copy.
        m.output = only.file;
    } else if (task.audio_frame_count > 0) {
        // Keeps the job's audio counts in the JSON: with an empty codec, track_objects would write
        // null for audio although the parts have it.
        m.audio_codec = "aac";
    }
    // Track 0 counts as a clock track; a negative number means none. One output having it is
    // enough for the job.
    m.clock_track = task.mp4.clock_track >= 0;
    for (const job_output& o : task.outputs)
        m.clock_track = m.clock_track || o.clock_track;
    m.keep_gaps = task.keep_gaps;
    for (const closed_gap& g : t.gaps)
        m.gaps.push_back({g.before_pts, g.after_pts});
    m.skipped_gops = task.skipped_gops;
    m.cut_gops = task.cut_gops;
    m.dropped_video_frames = t.dropped_video_frames;
    m.dropped_audio_frames = t.dropped_audio_frames;
    m.end_marker = t.end_marker;
    m.details = task.details;
    return m;
}

// The member names are shared with read_manifest and is_finished_export, which look up records,
// interrupted, parts and others by name; renaming one here makes manifests unreadable there.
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
        // Each entry pairs a JSON name with a pointer to a member of case_details, so a field
        // added to case_fields is written without a change here.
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
    // With parts, each says its codec, size and stream; the job keeps its
    // counts here.
    track_objects(j, job_tracks(m), m.parts.size() <= 1, &m);
    j.flag("clock_track", m.clock_track);
    j.flag("keep_gaps", m.keep_gaps);
    j.list("gaps_closed", m.gaps, [&](const manifest_gap& g) {
        write_instant(j, "before", g.before_pts);
        write_instant(j, "after", g.after_pts);
        // The subtraction is unsigned, so after_pts must not be the smaller: 10000 and 14000 give
        // 4000 ms, but the reverse would wrap to a huge number.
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
    // 0 stands for no marker, and as an instant it would read as 1970.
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
    // The single part once more, for readers that know no parts. read_manifest itself looks at
    // this member only when parts is missing.
    if (m.parts.size() == 1) {
        j.object("output", [&] { file_members(j, m.output); });
    } else {
        j.null("output");
    }
    j.list("parts", m.parts, [&](const manifest_part& p) { part_members(j, p); });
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
    // Cleared only once the text is known to be a manifest, so manifest_unknown leaves the
    // caller's m as it was. After manifest_malformed it may be half filled, the last entry
    // included, and is not to be used.
    m = manifest{};
    const json_value* parts = v.find("parts");
    // A missing parts is the older layout and is handled below; one that is no list is an error
    // and does not fall back to it.
    if (parts && parts->type != json_value::kind::array) {
        error = "parts malformed";
        return manifest_malformed;
    }
    if (parts) {
        for (const json_value& p : parts->items) {
            m.parts.emplace_back();
            manifest_part& part = m.parts.back();
            if (!read_file_entry(&p, "part", part.file, error) ||
                !read_stream_hashes(p, part.video_stream_sha256, part.audio_stream_sha256, error))
                return manifest_malformed;
        }
        // An empty list names no output at all, so there would be nothing to verify.
        if (m.parts.empty()) {
            error = "parts empty";
            return manifest_malformed;
        }
    } else {
        // Written before parts: the one output and its streams.
        m.parts.emplace_back();
        manifest_part& part = m.parts.back();
        if (!read_file_entry(v.find("output"), "output", part.file, error) ||
            !read_stream_hashes(v, part.video_stream_sha256, part.audio_stream_sha256, error))
            return manifest_malformed;
    }
    // Gives callers the same top-level fields for both layouts. With several parts they stay
    // empty, and the parts have to be used.
    if (m.parts.size() == 1) {
        m.output = m.parts.front().file;
        m.video_stream_sha256 = m.parts.front().video_stream_sha256;
        m.audio_stream_sha256 = m.parts.front().audio_stream_sha256;
    }
    const json_value* records = v.find("records");
    // The list must be there but may be empty; is_finished_export refuses an empty one itself.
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
    // The leading backslash tells sha256sum to undo the escapes; without it, a doubled backslash
    // would be taken as two. The name a\b.mp4 gives \HASH  a\\b.mp4.
    return (escaped ? "\\" : "") + sha256 + "  " + name + "\n";
}
