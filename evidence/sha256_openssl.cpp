// SHA-256 through OpenSSL's libcrypto (EVP interface).
#include <openssl/evp.h>

#include "evidence/sha256.h"

// Wraps an EVP context and one ok flag: the constructor starts the digest, update feeds it and
// finish ends it. A failed call clears ok, after which both return false without calling the
// library.
struct sha256_hasher::state {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

sha256_hasher::sha256_hasher() : st(std::make_unique<state>()) {
    st->ctx = EVP_MD_CTX_new();
    st->ok = st->ctx != nullptr && EVP_DigestInit_ex(st->ctx, EVP_sha256(), nullptr) == 1;
}

sha256_hasher::~sha256_hasher() {
    // Freeing a null context does nothing, so a failed allocation needs no test.
    EVP_MD_CTX_free(st->ctx);
}

bool sha256_hasher::update(const void* data, std::size_t len) {
    if (st->ok && len > 0)
        st->ok = EVP_DigestUpdate(st->ctx, data, len) == 1;
    return st->ok;
}

bool sha256_hasher::finish(digest& out) {
    unsigned int n = 0;
    if (st->ok)
        st->ok = EVP_DigestFinal_ex(st->ctx, out.data(), &n) == 1 && n == out.size();
    return st->ok;
}
