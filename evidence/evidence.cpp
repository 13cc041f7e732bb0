// Writing the checksum line and the manifest of a finished export job.
#include "evidence/evidence.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>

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

// Writes text as the whole file; a failed write leaves no file behind.
int write_text(const std::filesystem::path& path, const std::string& text, std::string& error) {
    int open_err = 0;
    std::FILE* f = platform::open_stream(path, "wb", open_err);
    if (!f) {
        error = failed("cannot write", path, open_err);
        return -1;
    }
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    const int err = errno != 0 ? errno : EIO;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        error = failed("cannot write", path, err);
        int ignored = 0;
        platform::remove_file(path, ignored);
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

int write_evidence(const export_task& task, const evidence_info& info, std::string& error) {
    try {
        manifest m = manifest_of_task(task);
        m.tool = info.tool;
        m.version = info.version;
        m.exported_at = now_ms();
        for (std::size_t i = 0; i < m.records.size(); ++i) {
            if (hash_into(task.trace.files_read[i].file_path, m.records[i], error) != 0)
                return -1;
        }
        if (hash_into(task.out_path, m.output, error) != 0)
            return -1;
        stream_hashes streams;
        std::string why;
        if (hash_streams(task.out_path, streams, why) != 0) {
            error = "cannot hash the streams of " + platform::path_text(task.out_path) + ": " + why;
            return -1;
        }
        m.video_stream_sha256 = streams.video;
        m.audio_stream_sha256 = streams.audio;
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
