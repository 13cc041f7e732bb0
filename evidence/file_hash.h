// The size and SHA-256 of a whole file, read once from start to end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "evidence/sha256.h"

struct file_hash {
    uint64_t size = 0;
    std::string sha256;  // hex_text of the digest
};

// 64 lower-case hex digits, as sha256sum prints them.
std::string hex_text(const sha256_hasher::digest& d);

// 0, or -1 with err = the error number of the failed open or read (EIO
// when the crypto library failed). The file is opened read-only.
int hash_file(const std::filesystem::path& path, file_hash& out, int& err);
