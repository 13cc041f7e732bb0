// Checking an evidence manifest: the MP4 beside it and, when asked, the
// record files it names, re-hashed and compared with the manifest.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class ecdsa_key;

enum class file_state { ok, changed, missing, unreadable };

struct verified_file {
    file_state state = file_state::missing;
    std::filesystem::path path;
    std::string stream;  // "video" or "audio" for a stream hash of the output; "" for a file
    std::string signer;  // the signature's entry: the key fingerprint the manifest names
};

// The whole file as text; false when it cannot be read.
bool read_text_file(const std::filesystem::path& path, std::string& text);

// "ok", "changed", "missing", "unreadable".
const char* file_state_text(file_state s);

// Each output (every part of a job with parts) is looked for beside the
// manifest under the name it records; with records_dir not empty, each
// record file under its name there. One entry per file, each output
// followed by one per stream hash the manifest holds for it (changed when the streams cannot be followed, missing and
// unreadable as the output is), then the records; false with error when
// the manifest cannot be read or is not one. With a public key, the first
// entry is the manifest's signature (MANIFEST.sig beside it): ok when it
// is that key's valid signature of the manifest's bytes and the manifest
// names that key; changed when not.
bool verify_manifest(const std::filesystem::path& manifest,
                     const std::filesystem::path& records_dir, std::vector<verified_file>& out,
                     std::string& error, const ecdsa_key* public_key = nullptr);
