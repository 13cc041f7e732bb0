// Evidence beside an exported MP4: NAME.sha256 in the format that
// `sha256sum -c` checks, and the manifest NAME.json with the hashes of the
// output and of every record file the job read.
#pragma once

#include <filesystem>
#include <string>

#include "export/export_task.h"

class ecdsa_key;

// The program that writes the evidence, and the key that signs it.
struct evidence_info {
    std::string tool;
    std::string version;
    const ecdsa_key* signing_key = nullptr;  // nullptr: no signature
};

// out_path + ".json", out_path + ".sha256" and the manifest's signature
// out_path + ".json.sig".
std::filesystem::path manifest_path(const std::filesystem::path& out_path);
std::filesystem::path checksum_path(const std::filesystem::path& out_path);
std::filesystem::path signature_path(const std::filesystem::path& out_path);

// Hashes the task's finished output, its streams and the record files it
// read, signs the manifest when a key is given (the manifest then names
// the key's fingerprint), then writes the files beside the output. 0, or -1 with error naming the
// file that could not be read or written (nothing half written is left).
int write_evidence(const export_task& task, const evidence_info& info, std::string& error);
