// The size and SHA-256 of a whole file, read once from start to end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/platform.h"
#include "evidence/sha256.h"

struct file_hash {
    uint64_t size = 0;
    std::string sha256;  // hex_text of the digest
};

// 64 lower-case hex digits, as sha256sum prints them.
std::string hex_text(const sha256_hasher::digest& d);

// 0, or -1 with err = the error number of the failed open or read (EIO
// when the crypto library failed). The file is opened read-only, and only
// when it is a regular file (platform::open_read: a FIFO is not waited
// for).
int hash_file(const std::filesystem::path& path, file_hash& out, int& err);
// The same for a file that is open already, read from its first byte
// through that handle (its position is left at the end).
int hash_open_file(platform::file_handle file, file_hash& out, int& err);
