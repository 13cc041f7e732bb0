// ECDSA through the system's CNG (bcrypt): keys imported as ECC key blobs
// from their parts; CNG signs a digest into the raw r and s, which become
// DER here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bcrypt.h>

#include <cstring>

#include "evidence/sha256.h"
#include "evidence/signature.h"

// Signs and checks text with a P-256 key held by CNG. The open method comes first: it turns the
// parts read from PEM into a provider handle and one or two key handles, which signing and
// verifying then borrow. Both hash the text with SHA-256 themselves, because CNG works on a
// digest, and convert between DER and the 64 raw bytes of r and s that CNG uses. Destroying this
// struct releases the keys before the provider they were imported through.
struct ecdsa_key::handle {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;  // the key pair; nullptr for a public key
    BCRYPT_KEY_HANDLE public_key = nullptr;
    ~handle() {
        if (key)
            BCryptDestroyKey(key);
        if (public_key)
            BCryptDestroyKey(public_key);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {

// As a signed 32-bit status this is negative, so succeeded() rejects it; verify compares against
// it to tell a bad signature (0) from a failed call (-1).
constexpr NTSTATUS invalid_signature = static_cast<NTSTATUS>(0xC000A000L);

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// A BCRYPT_ECCKEY_BLOB: its header, X and Y, and d for a private blob.
BCRYPT_KEY_HANDLE import_blob(BCRYPT_ALG_HANDLE algorithm, const ec_key_parts& parts,
                              bool with_private) {
    // Room for the larger, private form: 32 bytes each of X, Y and d after the header. The
    // caller's point must hold 65 bytes and d, when used, 32.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96] = {};
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic =
        with_private ? BCRYPT_ECDSA_PRIVATE_P256_MAGIC : BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = 32;
    std::memcpy(blob, &header, sizeof header);
    // The point starts with a one-byte form marker that the blob does not carry, so the copy skips
    // it and takes X and Y together.
    std::memcpy(blob + sizeof header, parts.point.data() + 1, 64);
    if (with_private)
        std::memcpy(blob + sizeof header + 64, parts.d.data(), 32);
    // A public blob ends after Y, so the unused last 32 bytes are not counted in the size passed
    // on.
    const ULONG size = static_cast<ULONG>(sizeof header + (with_private ? 96 : 64));
    BCRYPT_KEY_HANDLE key = nullptr;
    const NTSTATUS status = BCryptImportKeyPair(
        algorithm, nullptr, with_private ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB, &key,
        blob, size, 0);
    // The stack copy may hold the private scalar; SecureZeroMemory is not optimised away as a
    // plain memset could be.
    SecureZeroMemory(blob, sizeof blob);
    return succeeded(status) ? key : nullptr;
}

bool digest_of(const std::string& text, sha256_hasher::digest& d) {
    sha256_hasher h;
    return h.update(text.data(), text.size()) && h.finish(d);
}

}  // namespace

ecdsa_key::ecdsa_key() = default;
ecdsa_key::~ecdsa_key() = default;

bool ecdsa_key::open(std::string& error) {
    handle_ = std::make_unique<handle>();
    if (!succeeded(BCryptOpenAlgorithmProvider(&handle_->algorithm, BCRYPT_ECDSA_P256_ALGORITHM,
                                               nullptr, 0))) {
        // Keeps the destructor from closing a provider that was never opened.
        handle_->algorithm = nullptr;
        error = "the system's crypto library has no ECDSA P-256";
        return false;
    }
    handle_->public_key = import_blob(handle_->algorithm, parts_, false);
    if (parts_.has_private)
        handle_->key = import_blob(handle_->algorithm, parts_, true);
    if (!handle_->public_key || (parts_.has_private && !handle_->key)) {
        error = "malformed key (the public point is not on the curve)";
        return false;
    }
    return true;
}

bool ecdsa_key::library_sign(const std::string& text, std::vector<uint8_t>& der) const {
    sha256_hasher::digest d{};
    std::array<uint8_t, 64> raw{};
    ULONG written = 0;
    if (!digest_of(text, d) ||
        !succeeded(BCryptSignHash(handle_->key, nullptr, d.data(), static_cast<ULONG>(d.size()),
                                  raw.data(), static_cast<ULONG>(raw.size()), &written, 0)) ||
        written != raw.size())
        return false;
    // Assigned only after a full 64-byte signature, so der is untouched on failure.
    der = der_of_raw_signature(raw);
    return true;
}

int ecdsa_key::verify(const std::string& text, const std::vector<uint8_t>& der) const {
    std::array<uint8_t, 64> raw{};
    if (!raw_of_der_signature(der, raw))
        return 0;
    sha256_hasher::digest d{};
    if (!digest_of(text, d))
        return -1;
    const NTSTATUS status =
        BCryptVerifySignature(handle_->public_key, nullptr, d.data(), static_cast<ULONG>(d.size()),
                              raw.data(), static_cast<ULONG>(raw.size()), 0);
    if (succeeded(status))
        return 1;
    return status == invalid_signature ? 0 : -1;
}
