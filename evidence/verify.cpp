// Re-hashing the files a manifest names.
#include "evidence/verify.h"

#include <fstream>
#include <new>
#include <sstream>
#include <system_error>

#include "common/platform.h"
#include "evidence/file_hash.h"
#include "evidence/manifest.h"

namespace {

verified_file check(const std::filesystem::path& path, const manifest_file& want) {
    verified_file v;
    v.path = path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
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

bool read_text(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

}  // namespace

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
    return "";
}

bool verify_manifest(const std::filesystem::path& manifest_file_path,
                     const std::filesystem::path& records_dir, std::vector<verified_file>& out,
                     std::string& error) {
    out.clear();
    try {
        std::string text;
        if (!read_text(manifest_file_path, text)) {
            error = "cannot read " + platform::path_text(manifest_file_path);
            return false;
        }
        manifest m;
        const int rc = read_manifest(text, m, error);
        if (rc == manifest_unknown) {
            error = "not an evidence manifest: " + platform::path_text(manifest_file_path);
            return false;
        }
        if (rc != 0) {
            error = platform::path_text(manifest_file_path) + ": " + error;
            return false;
        }
        const std::filesystem::path beside = manifest_file_path.parent_path();
        out.push_back(check(beside / platform::text_path(m.output.file_name), m.output));
        if (!records_dir.empty()) {
            for (const manifest_file& r : m.records)
                out.push_back(check(records_dir / platform::text_path(r.file_name), r));
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    return true;
}
