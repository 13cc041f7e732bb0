// Re-hashing the files a manifest names and checking its signature.
#include "evidence/verify.h"

#include <fstream>
#include <new>
#include <sstream>
#include <system_error>

#include "common/platform.h"
#include "evidence/file_hash.h"
#include "evidence/manifest.h"
#include "evidence/signature.h"
#include "evidence/stream_hash.h"

namespace {

// Compares files on disk with what a manifest recorded and reports one state per item instead of
// stopping at the first mismatch. The manifest is read once into memory, and that same text is
// both parsed and checked against the signature. Results are appended in a fixed order: the
// signature if a key was given, each output followed by its stream hashes, then the records. An
// output's own state is handed on to its stream entries, so streams are not hashed when the file
// could not be.
verified_file check(const std::filesystem::path& path, const manifest_file& want) {
    verified_file v;
    v.path = path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        // Something that exists but is no regular file, such as a directory, is unreadable rather
        // than missing. The error_code overloads keep filesystem errors from throwing.
        v.state = std::filesystem::exists(path, ec) ? file_state::unreadable : file_state::missing;
        return v;
    }
    file_hash got;
    int err = 0;
    if (hash_file(path, got, err) != 0) {
        v.state = file_state::unreadable;
    } else if (got.size != want.size || got.sha256 != want.sha256) {
        v.state = file_state::changed;
    } else {
        v.state = file_state::ok;
    }
    return v;
}

// One entry per stream hash of the manifest. The streams of a file that is
// missing or unreadable are so too; of a file whose boxes cannot be
// followed, changed.
void check_streams(const std::filesystem::path& path, const manifest_part& m, file_state file,
                   std::vector<verified_file>& out) {
    if (m.video_stream_sha256.empty() && m.audio_stream_sha256.empty())
        return;
    stream_hashes got;
    std::string why;
    // A changed file still has its streams hashed: if only the container differs, the file entry
    // says changed while its video and audio entries can say ok.
    const bool hashed = (file == file_state::ok || file == file_state::changed) &&
                        hash_streams(path, got, why) == 0;
    const std::pair<const char*, const std::string*> want[] = {{"video", &m.video_stream_sha256},
                                                               {"audio", &m.audio_stream_sha256}};
    for (const auto& [name, hash] : want) {
        // The manifest recorded no hash for this stream, so there is nothing to compare and no
        // entry.
        if (hash->empty())
            continue;
        verified_file v;
        v.path = path;
        v.stream = name;
        const std::string& have = std::string(name) == "video" ? got.video : got.audio;
        if (file == file_state::missing || file == file_state::unreadable)
            v.state = file;
        else
            v.state = hashed && have == *hash ? file_state::ok : file_state::changed;
        out.push_back(std::move(v));
    }
}

// The signature beside the manifest, checked against its bytes as read.
verified_file check_signature(const std::filesystem::path& manifest_file_path,
                              const std::string& text, const manifest& m, const ecdsa_key& key) {
    verified_file v;
    v.path = manifest_file_path;
    // Appends to the whole name instead of replacing the extension: a.json gives a.json.sig.
    v.path += ".sig";
    v.signer = m.signing_key_sha256;  // whatever became of the signature
    std::error_code ec;
    if (!std::filesystem::is_regular_file(v.path, ec)) {
        v.state =
            std::filesystem::exists(v.path, ec) ? file_state::unreadable : file_state::missing;
        return v;
    }
    std::string signature;
    if (!read_text_file(v.path, signature)) {
        v.state = file_state::unreadable;
        return v;
    }
    const int valid = key.verify(text, std::vector<uint8_t>(signature.begin(), signature.end()));
    // A valid signature is not enough: the manifest must also name this key's fingerprint,
    // otherwise the entry is changed. Only a failure of the library itself (-1) gives unreadable;
    // a malformed signature verifies as 0 and so is changed.
    v.state = valid < 0                                                 ? file_state::unreadable
              : valid == 1 && m.signing_key_sha256 == key.fingerprint() ? file_state::ok
                                                                        : file_state::changed;
    return v;
}

}  // namespace

bool read_text_file(const std::filesystem::path& path, std::string& text) {
    // Binary mode, since the signature covers exact bytes and text mode on Windows would turn CR
    // LF into LF.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

const char* file_state_text(file_state s) {
    switch (s) {
        case file_state::ok:
            return "ok";
        case file_state::changed:
            return "changed";
        case file_state::missing:
            return "missing";
        case file_state::unreadable:
            return "unreadable";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// True means the checks ran to the end, not that they passed: the caller must look at the state of
// each entry.
bool verify_manifest(const std::filesystem::path& manifest_file_path,
                     const std::filesystem::path& records_dir, std::vector<verified_file>& out,
                     std::string& error, const ecdsa_key* public_key) {
    out.clear();
    try {
        std::string text;
        if (!read_text_file(manifest_file_path, text)) {
            error = "cannot read " + platform::path_text(manifest_file_path);
            return false;
        }
        manifest m;
        const int rc = read_manifest(text, m, error);
        // Tested before the general failure because it replaces the parser's message, while other
        // failures keep it behind the manifest's path.
        if (rc == manifest_unknown) {
            error = "not an evidence manifest: " + platform::path_text(manifest_file_path);
            return false;
        }
        if (rc != 0) {
            error = platform::path_text(manifest_file_path) + ": " + error;
            return false;
        }
        if (public_key)
            out.push_back(check_signature(manifest_file_path, text, m, *public_key));
        const std::filesystem::path beside = manifest_file_path.parent_path();
        for (const manifest_part& part : m.parts) {
            const std::filesystem::path output = beside / platform::text_path(part.file.file_name);
            // The state of the entry just added goes to check_streams by value, so it stays good
            // when that call grows out and moves its elements.
            out.push_back(check(output, part.file));
            check_streams(output, part, out.back().state, out);
        }
        // Without a records directory the records get no entries at all, rather than being listed
        // as missing.
        if (!records_dir.empty()) {
            for (const manifest_file& r : m.records)
                out.push_back(check(records_dir / platform::text_path(r.file_name), r));
        }
    } catch (const std::bad_alloc&) {
        // Entries added before memory ran out stay in out, so on false the list may be partial.
        error = "out of memory";
        return false;
    }
    return true;
}
