// Writing the checksum line and the manifest of a finished export job.
#include "evidence/evidence.h"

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
    if (platform::file_identity(path, id, err) == 0 && !platform::is_regular_file(path))
        return platform::path_text(path) + " is not a regular file";
    return "";
}

// Writes text as the whole file, under a new name beside it renamed over
// it once written; a failed write leaves no file behind.
int write_text(const std::filesystem::path& path, const std::string& text, std::string& error) {
    error = refusal_of(path);
    if (!error.empty())
        return -1;
    std::filesystem::path temp;
    int open_err = 0;
    std::FILE* f = create_beside(path, ".tmp", temp, open_err);
    if (!f) {
        error = failed("cannot write", path, open_err);
        return -1;
    }
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    int err = errno != 0 ? errno : EIO;
    ok = std::fclose(f) == 0 && ok;
    if (ok && platform::rename_file(temp, path, err) != 0)
        ok = false;
    if (!ok) {
        error = failed("cannot write", path, err);
        int ignored = 0;
        platform::remove_file(temp, ignored);
        return -1;
    }
    return 0;
}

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

int write_evidence(const export_task& task, const evidence_info& info, const file_hash& output,
                   const stream_hashes& streams, std::string& error) {
    try {
        manifest m = manifest_of_task(task);
        m.tool = info.tool;
        m.version = info.version;
        m.exported_at = now_ms();
        for (std::size_t i = 0; i < m.records.size(); ++i) {
            if (hash_into(task.trace.files_read[i].file_path, m.records[i], error) != 0)
                return -1;
        }
        m.output.size = output.size;
        m.output.sha256 = output.sha256;
        m.video_stream_sha256 = streams.video;
        m.audio_stream_sha256 = streams.audio;
        std::string why;
        if (info.signing_key)
            m.signing_key_sha256 = info.signing_key->fingerprint();
        const std::string text = manifest_json(m);
        std::vector<uint8_t> signature;
        if (info.signing_key && info.signing_key->sign(text, signature, why) != 0) {
            error = "cannot sign the manifest: " + why;
            return -1;
        }
        const std::filesystem::path sums = checksum_path(task.out_path);
        const std::filesystem::path json = manifest_path(task.out_path);
        if (write_text(sums, sha256sum_line(m.output.sha256, m.output.file_name), error) != 0)
            return -1;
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
    manifest_file output;
    if (hash_into(task.out_path, output, error) != 0)
        return -1;
    file_hash h;
    h.size = output.size;
    h.sha256 = output.sha256;
    stream_hashes streams;
    std::string why;
    if (hash_streams(task.out_path, streams, why) != 0) {
        error = "cannot hash the streams of " + platform::path_text(task.out_path) + ": " + why;
        return -1;
    }
    return write_evidence(task, info, h, streams, error);
}

void evidence_witness::take_output(const export_task& task, std::FILE* output) {
    taken_for_ = &task;
    output_ = file_hash{};
    hash_failure_.clear();
    streams_ = stream_hashes{};
    int err = 0;
    const platform::file_handle f = platform::stream_file(output);
    if (f == platform::no_file) {
        err = EBADF;
    } else if (hash_open_file(f, output_, err) == 0) {
        // The streams through the same file, read back before the rename.
        std::string why;
        if (hash_streams(output, output_.size, streams_, why) == 0)
            return;
        hash_failure_ = "cannot hash the streams of " + platform::path_text(task.part_path) +
                        ": " + why;
        return;
    }
    hash_failure_ = failed("cannot read", task.part_path, err);
}

bool evidence_witness::vouch(const export_task& task, std::string& reason) {
    if (taken_for_ != &task) {
        reason = "the output was not read back before it was put in place";
        return false;
    }
    taken_for_ = nullptr;
    if (!hash_failure_.empty()) {
        reason = hash_failure_;
        return false;
    }
    return write_evidence(task, info_, output_, streams_, reason) == 0;
}
