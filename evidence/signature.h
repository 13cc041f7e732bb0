// ECDSA P-256 signatures with SHA-256 over a text (the evidence manifest),
// in the DER form that `openssl dgst -sha256 -verify pub.pem -signature
// SIG FILE` checks: libcrypto on Linux, the system's CNG (bcrypt) on
// Windows, each key read from PEM by ec_key.h, so that both read the same
// files the same way and a signature made by one verifies in the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "evidence/ec_key.h"

class ecdsa_key {
  public:
    ~ecdsa_key();
    ecdsa_key(const ecdsa_key&) = delete;
    ecdsa_key& operator=(const ecdsa_key&) = delete;

    // The key of a PEM file: a private key for signing (need_private), or
    // a public key ("PUBLIC KEY") for checking. A private key signs a probe
    // first, so that one which cannot sign is refused here. 0, or -1 with
    // error saying why in words, without the path ("cannot read: ...", "no
    // private key in it (a public key)", ...).
    static int from_pem_file(const std::filesystem::path& path, bool need_private,
                             std::unique_ptr<ecdsa_key>& out, std::string& error);

    // The SHA-256 of the public key's SubjectPublicKeyInfo DER, 64 hex
    // digits: what `openssl pkey -pubin -in pub.pem -outform DER | sha256sum`
    // prints.
    std::string fingerprint() const;

    // The DER signature of text; checked against the public point before it
    // is returned, so a key whose two halves do not belong together signs
    // nothing. 0, or -1 with error.
    int sign(const std::string& text, std::vector<uint8_t>& der, std::string& error) const;
    // 1 when der is a valid signature of text, 0 when not, -1 when the
    // library failed.
    int verify(const std::string& text, const std::vector<uint8_t>& der) const;

  private:
    ecdsa_key();
    struct handle;  // the crypto library's key objects
    // From the parts read from PEM; false with error when the library
    // refuses them (a point off the curve).
    bool open(std::string& error);
    // The library's DER signature of text with the private key, unchecked.
    bool library_sign(const std::string& text, std::vector<uint8_t>& der) const;

    ec_key_parts parts_;
    std::unique_ptr<handle> handle_;
};
