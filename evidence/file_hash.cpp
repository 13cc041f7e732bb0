// Hashing whole files in blocks, and the hex text of a digest.
#include "evidence/file_hash.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "common/platform.h"
#include "evidence/sha256.h"

namespace {

constexpr std::size_t block_size = 1 << 20;

int last_error() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

std::string hex_text(const sha256_hasher::digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * d.size());
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

int hash_file(const std::filesystem::path& path, file_hash& out, int& err) {
    err = 0;
    std::vector<char> block;
    try {
        block.resize(block_size);
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
        return -1;
    }
    std::FILE* f = platform::open_stream(path, "rb", err);
    if (!f)
        return -1;
    sha256_hasher h;
    uint64_t size = 0;
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(block.data(), 1, block.size(), f);
        if (n > 0 && !h.update(block.data(), n)) {
            err = EIO;
            break;
        }
        size += n;
        if (n < block.size()) {
            if (std::ferror(f))
                err = last_error();
            break;
        }
    }
    std::fclose(f);
    sha256_hasher::digest d{};
    if (err == 0 && !h.finish(d))
        err = EIO;
    if (err != 0)
        return -1;
    out.size = size;
    out.sha256 = hex_text(d);
    return 0;
}
