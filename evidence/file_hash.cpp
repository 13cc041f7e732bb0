// Hashing whole files in blocks, and the hex text of a digest.
#include "evidence/file_hash.h"

#include <cerrno>
#include <new>
#include <vector>

#include "common/platform.h"
#include "evidence/sha256.h"

namespace {

// Feeds a file through one 1 MiB buffer, so memory use does not grow with its length. hash_file
// opens and closes the handle around hash_open_file, which fills in size and hash only once the
// digest is finished.
constexpr std::size_t block_size = 1 << 20;

}  // namespace

std::string hex_text(const sha256_hasher::digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * d.size());
    for (uint8_t b : d) {
        // High half first: the byte 0xA3 becomes "a3".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

int hash_open_file(platform::file_handle file, file_hash& out, int& err) {
    err = 0;
    std::vector<char> block;
    try {
        block.resize(block_size);
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
        return -1;
    }
    // The handle may have been read before, and a hash begun in mid-file would not be the file's.
    if (platform::seek(file, 0, err) != 0)
        return -1;
    sha256_hasher h;
    uint64_t size = 0;
    for (;;) {
        const int64_t n = platform::read(file, block.data(), block.size(), err);
        // A read broken off by a signal is repeated.
        if (n < 0 && err == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        if (!h.update(block.data(), static_cast<std::size_t>(n))) {
            err = EIO;
            return -1;
        }
        // Counted from the bytes hashed, so size and digest describe the same data.
        size += static_cast<uint64_t>(n);
    }
    sha256_hasher::digest d{};
    if (!h.finish(d)) {
        err = EIO;
        return -1;
    }
    out.size = size;
    out.sha256 = hex_text(d);
    return 0;
}

int hash_file(const std::filesystem::path& path, file_hash& out, int& err) {
    const platform::file_handle f = platform::open_read(path, err);
    if (f == platform::no_file)
        return -1;
    const int rc = hash_open_file(f, out, err);
    platform::close_file(f);
    return rc;
}
