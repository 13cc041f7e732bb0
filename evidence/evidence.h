// Evidence beside an exported MP4: NAME.sha256 in the format that
// `sha256sum -c` checks, and the manifest NAME.json with the hashes of the
// output and of every record file the job read.
#pragma once

#include <filesystem>
#include <string>

#include "export/export_task.h"

// The program that writes the evidence.
struct evidence_info {
    std::string tool;
    std::string version;
};

// out_path + ".json" and out_path + ".sha256".
std::filesystem::path manifest_path(const std::filesystem::path& out_path);
std::filesystem::path checksum_path(const std::filesystem::path& out_path);

// Hashes the task's finished output and the record files it read, then
// writes both files beside the output. 0, or -1 with error naming the file
// that could not be read or written (nothing half written is left).
int write_evidence(const export_task& task, const evidence_info& info, std::string& error);
