// Writing the checksum line and the manifest of a finished export job.
#include "evidence/evidence.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>

#include "catalog/record_catalog.h"
#include "common/file_beside.h"
#include "common/platform.h"
#include "evidence/file_hash.h"
#include "evidence/manifest.h"
#include "evidence/signature.h"
#include "evidence/stream_hash.h"

namespace {

// Appends to the whole name and keeps its extension: clip.mp4 with .json gives clip.mp4.json.
std::filesystem::path with_suffix(const std::filesystem::path& p, const char* suffix) {
    std::filesystem::path out = p;
    out += suffix;
    return out;
}

uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string failed(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + platform::path_text(path) + ": " + platform::error_text(err);
}

// Why no evidence file may be written at path: it leads to a record file
// (of the loaded directory, or any file that starts with a record-file
// header), or to something else than a regular file (a directory, a
// device); empty when it may.
std::string refusal_of(const std::filesystem::path& path) {
    if (is_record_file(path) || starts_with_record_header(path))
        return platform::path_text(path) + " is a record file";
    platform::file_id id;
    int err = 0;
    // Only a path whose identity could be read is tested for its kind; otherwise it is not refused
    // here.
    if (platform::file_identity(path, id, err) == 0 && !platform::is_regular_file(path))
        return platform::path_text(path) + " is not a regular file";
    return "";
}

// Writes text as the whole file, under a new name beside it renamed over
// it once written; a failed write leaves no file behind.
int write_text(const std::filesystem::path& path, const std::string& text, std::string& error) {
    // This also clears whatever error held before; empty afterwards means that the path may be
    // written.
    error = refusal_of(path);
    if (!error.empty())
        return -1;
    if (const int err = write_file_beside(path, text, true); err != 0) {
        error = failed("cannot write", path, err);
        return -1;
    }
    return 0;
}

// Sets only the size and the hash, so the file name already in the entry stays. On failure f is
// unchanged.
int hash_into(const std::filesystem::path& path, manifest_file& f, std::string& error) {
    file_hash h;
    int err = 0;
    if (hash_file(path, h, err) != 0) {
        error = failed("cannot read", path, err);
        return -1;
    }
    f.size = h.size;
    f.sha256 = h.sha256;
    return 0;
}

}  // namespace

std::filesystem::path manifest_path(const std::filesystem::path& out_path) {
    return with_suffix(out_path, ".json");
}

std::filesystem::path checksum_path(const std::filesystem::path& out_path) {
    return with_suffix(out_path, ".sha256");
}

std::filesystem::path signature_path(const std::filesystem::path& out_path) {
    return with_suffix(out_path, ".json.sig");
}

int write_evidence(const export_task& task, const evidence_info& info,
                   const std::vector<output_hashes>& outputs, std::string& error) {
    // The work goes in three stages: fill the manifest with hashes, build and sign its text, then
    // write the files. A failure in the first two returns before any evidence file is touched.
    try {
        manifest m = manifest_of_task(task);
        m.tool = info.tool;
        m.version = info.version;
        m.exported_at = now_ms();
        for (std::size_t i = 0; i < m.records.size(); ++i) {
            // Records and files are paired by index, so manifest_of_task has to give one record
            // for each file read, in the same order.
            if (hash_into(task.trace.files_read[i].file_path, m.records[i], error) != 0)
                return -1;
        }
        // The loop below takes outputs[i] for m.parts[i], so the counts have to agree before it
        // runs.
        if (outputs.size() != m.parts.size()) {
            error = "the outputs were not all read back";
            return -1;
        }
        std::string sums_text;
        for (std::size_t i = 0; i < m.parts.size(); ++i) {
            manifest_part& part = m.parts[i];
            part.file.size = outputs[i].file.size;
            part.file.sha256 = outputs[i].file.sha256;
            part.video_stream_sha256 = outputs[i].streams.video;
            part.audio_stream_sha256 = outputs[i].streams.audio;
            sums_text += sha256sum_line(part.file.sha256, part.file.file_name);
        }
        // With a single part, its file and stream hashes also become those of the manifest as a
        // whole. With several, these fields stay as manifest_of_task left them.
        if (m.parts.size() == 1) {
            m.output = m.parts.front().file;
            m.video_stream_sha256 = m.parts.front().video_stream_sha256;
            m.audio_stream_sha256 = m.parts.front().audio_stream_sha256;
        }
        std::string why;
        // Set before the text is built, so that the signature also covers the fingerprint.
        if (info.signing_key)
            m.signing_key_sha256 = info.signing_key->fingerprint();
        // This one string is both signed and written. Building it a second time for the file could
        // give other bytes than those signed.
        const std::string text = manifest_json(m);
        std::vector<uint8_t> signature;
        if (info.signing_key && info.signing_key->sign(text, signature, why) != 0) {
            error = "cannot sign the manifest: " + why;
            return -1;
        }
        const std::filesystem::path sums = checksum_path(task.out_path);
        const std::filesystem::path json = manifest_path(task.out_path);
        if (write_text(sums, sums_text, error) != 0)
            return -1;
        // The files are written in the order checksum, manifest, signature, and a failure removes
        // those already written, so that no partial set stays. The result of the removal is
        // dropped, and error keeps the reason of the failed write.
        int ignored = 0;
        if (write_text(json, text, error) != 0) {
            platform::remove_file(sums, ignored);
            return -1;
        }
        if (info.signing_key &&
            write_text(signature_path(task.out_path),
                       std::string(signature.begin(), signature.end()), error) != 0) {
            platform::remove_file(json, ignored);
            platform::remove_file(sums, ignored);
            return -1;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return -1;
    }
    return 0;
}

int write_evidence(const export_task& task, const evidence_info& info, std::string& error) {
    std::vector<std::filesystem::path> names;
    for (const job_output& o : task.outputs)
        names.push_back(o.path);
    // A task that lists no outputs is hashed at its out_path, as one output.
    if (names.empty())
        names.push_back(task.out_path);
    std::vector<output_hashes> outputs;
    for (const std::filesystem::path& name : names) {
        manifest_file file;
        if (hash_into(name, file, error) != 0)
            return -1;
        output_hashes h;
        h.file.size = file.size;
        h.file.sha256 = file.sha256;
        std::string why;
        if (hash_streams(name, h.streams, why) != 0) {
            error = "cannot hash the streams of " + platform::path_text(name) + ": " + why;
            return -1;
        }
        outputs.push_back(std::move(h));
    }
    return write_evidence(task, info, outputs, error);
}

void evidence_witness::take_output(const export_task& task, std::size_t index, std::FILE* output) {
    // The first output of another task discards what was gathered for the one before, including
    // its failure. Further outputs of the same task add to the set.
    if (taken_for_ != &task) {
        outputs_.clear();
        taken_.clear();
        hash_failure_.clear();
    }
    taken_for_ = &task;
    // Outputs may come in any order: index 1 arriving first makes two slots, and slot 0 stays
    // marked as not taken until its own call.
    if (outputs_.size() <= index) {
        outputs_.resize(index + 1);
        taken_.resize(index + 1, false);
    }
    output_hashes& h = outputs_[index];
    h = output_hashes{};
    // Marked before the hashing, so that a failed read reaches vouch as its own reason and not as
    // an output that was never read back.
    taken_[index] = true;
    int err = 0;
    const platform::file_handle f = platform::stream_file(output);
    if (f == platform::no_file) {
        err = EBADF;
    } else if (hash_open_file(f, h.file, err) == 0) {
        // The streams through the same file, read back before the rename.
        std::string why;
        if (hash_streams(output, h.file.size, h.streams, why) == 0)
            return;
        // The first failure is kept, and later ones do not replace it.
        if (hash_failure_.empty())
            hash_failure_ = "cannot hash the streams of " + platform::path_text(task.part_path) +
                            ": " + why;
        return;
    }
    if (hash_failure_.empty())
        hash_failure_ = failed("cannot read", task.part_path, err);
}

bool evidence_witness::vouch(const export_task& task, std::string& reason) {
    const std::size_t count = task.outputs.size();
    // The size is tested first, as all_of would otherwise run past the end of taken_. For two
    // outputs, only index 1 taken gives {false, true} and is refused.
    const bool all_taken = taken_for_ == &task && taken_.size() >= count &&
                           std::all_of(taken_.begin(), taken_.begin() + count, [](bool t) { return t; });
    // Cleared whatever the result, so one reading serves one call. A later task that happens to
    // have the same address then starts afresh in take_output.
    taken_for_ = nullptr;
    if (!all_taken) {
        reason = "the output was not read back before it was put in place";
        return false;
    }
    if (!hash_failure_.empty()) {
        reason = hash_failure_;
        return false;
    }
    // Drops slots past the task's outputs, as write_evidence wants exactly one entry for each part
    // of the manifest.
    outputs_.resize(count);
    return write_evidence(task, info_, outputs_, reason) == 0;
}
