// Evidence beside an exported MP4: NAME.sha256 in the format that
// `sha256sum -c` checks, and the manifest NAME.json with the hashes of the
// output and of every record file the job read.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "evidence/file_hash.h"
#include "evidence/stream_hash.h"
#include "export/export_task.h"
#include "export/output_witness.h"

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

// Hashes the record files the task read, signs the manifest when a key is
// given (the manifest then names the key's fingerprint), then writes the
// files beside the output, for the output's size and hash and its stream
// hashes as given. Each is written under a new name beside its own and
// renamed over it once whole, so nothing standing at NAME.json,
// NAME.sha256 or NAME.json.sig (a link, another file) is written through;
// a name that leads to a record file of the loaded directory, or to what
// is not a regular file, is refused. 0, or -1 with error naming the file
// that could not be read or written (nothing half written is left).
int write_evidence(const export_task& task, const evidence_info& info, const file_hash& output,
                   const stream_hashes& streams, std::string& error);
// The same, hashing the output and its streams at the task's out_path
// first.
int write_evidence(const export_task& task, const evidence_info& info, std::string& error);

// The evidence as the task list delivers an output: the MP4 hashed
// through its part file's own stream before the rename, the files
// written once it is under its name.
class evidence_witness : public output_witness {
  public:
    explicit evidence_witness(evidence_info info) : info_(std::move(info)) {}
    void take_output(const export_task& task, std::FILE* output) override;
    bool vouch(const export_task& task, std::string& reason) override;

  private:
    evidence_info info_;
    const export_task* taken_for_ = nullptr;
    file_hash output_;
    stream_hashes streams_;
    std::string hash_failure_;  // why the output could not be read back
};
