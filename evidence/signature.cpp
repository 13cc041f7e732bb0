// Reading signing keys and their fingerprints; the signing itself is in
// signature_openssl.cpp and signature_windows.cpp.
#include "evidence/signature.h"

#include <fstream>
#include <iterator>
#include <new>

#include "common/platform.h"
#include "evidence/file_hash.h"
#include "evidence/sha256.h"

namespace {

constexpr uint64_t max_key_file = 64 << 10;

// The whole of a small regular file; false with error.
bool read_key_file(const std::filesystem::path& path, std::string& text, std::string& error) {
    uint64_t size = 0;
    int err = 0;
    if (platform::file_size(path, size, err) != 0) {
        error = "cannot read: " + platform::error_text(err);
        return false;
    }
    if (!platform::is_regular_file(path)) {
        error = "not a regular file";
        return false;
    }
    if (size > max_key_file) {
        error = "not a PEM key (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        error = "cannot read";
        return false;
    }
    return true;
}

}  // namespace

int ecdsa_key::from_pem_file(const std::filesystem::path& path, bool need_private,
                             std::unique_ptr<ecdsa_key>& out, std::string& error) {
    try {
        std::string text;
        if (!read_key_file(path, text, error))
            return -1;
        std::unique_ptr<ecdsa_key> key(new ecdsa_key());
        if (read_ec_key_pem(text, key->parts_, error) != 0)
            return -1;
        if (need_private && !key->parts_.has_private) {
            error = "no private key in it (a public key)";
            return -1;
        }
        if (!need_private && key->parts_.has_private) {
            error = "a private key: give its public key (openssl pkey -in KEY -pubout)";
            return -1;
        }
        if (!key->open(error))
            return -1;
        // A key that cannot sign is refused now, before anything is
        // exported: one whose point does not belong to its scalar (or lies
        // off the curve, where the library does not check that itself).
        std::vector<uint8_t> probe;
        if (key->parts_.has_private && key->sign("rec2mp4 key check", probe, error) != 0)
            return -1;
        out = std::move(key);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return -1;
    }
    return 0;
}

int ecdsa_key::sign(const std::string& text, std::vector<uint8_t>& der, std::string& error) const {
    der.clear();
    if (!parts_.has_private) {
        error = "no private key";
        return -1;
    }
    if (!library_sign(text, der)) {
        der.clear();
        error = "the crypto library could not sign";
        return -1;
    }
    if (verify(text, der) != 1) {
        der.clear();
        error = "the key's public point does not belong to its private key";
        return -1;
    }
    return 0;
}

std::string ecdsa_key::fingerprint() const {
    const std::vector<uint8_t> der = public_key_der(parts_.point);
    sha256_hasher h;
    sha256_hasher::digest d{};
    if (!h.update(der.data(), der.size()) || !h.finish(d))
        return "";
    return hex_text(d);
}
