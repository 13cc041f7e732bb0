// SHA-256 through the system's Cryptography API: Next Generation (bcrypt).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bcrypt.h>

#include "evidence/sha256.h"

// Runs one bcrypt hash over the data given to update and hands it out in finish. The constructor
// opens the algorithm and then creates the hash from it; a failure at any step clears ok, and
// later calls return false without reaching the library.
struct sha256_hasher::state {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

namespace {

bool succeeded(NTSTATUS status) {
    // Warnings and errors are negative as NTSTATUS values.
    return status >= 0;
}

}  // namespace

sha256_hasher::sha256_hasher() : st(std::make_unique<state>()) {
    st->ok = succeeded(BCryptOpenAlgorithmProvider(&st->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                   0)) &&
             succeeded(BCryptCreateHash(st->algorithm, &st->hash, nullptr, 0, nullptr, 0, 0));
}

sha256_hasher::~sha256_hasher() {
    // The hash goes first, since it was made from the algorithm handle.
    if (st->hash)
        BCryptDestroyHash(st->hash);
    if (st->algorithm)
        BCryptCloseAlgorithmProvider(st->algorithm, 0);
}

bool sha256_hasher::update(const void* data, std::size_t len) {
    // One call takes a 32-bit length.
    const auto* p = static_cast<const unsigned char*>(data);
    while (st->ok && len > 0) {
        // At most 1 GiB a call: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG n = len > (1u << 30) ? (1u << 30) : static_cast<ULONG>(len);
        st->ok = succeeded(BCryptHashData(st->hash, const_cast<PUCHAR>(p), n, 0));
        p += n;
        len -= n;
    }
    return st->ok;
}

bool sha256_hasher::finish(digest& out) {
    if (st->ok)
        st->ok =
            succeeded(BCryptFinishHash(st->hash, out.data(), static_cast<ULONG>(out.size()), 0));
    return st->ok;
}
