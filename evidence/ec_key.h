// ECDSA P-256 keys in the files OpenSSL writes: PEM around PKCS#8
// ("PRIVATE KEY"), SEC1 ("EC PRIVATE KEY") or SubjectPublicKeyInfo
// ("PUBLIC KEY") DER; and ECDSA signatures as DER (ECDSA-Sig-Value) and as
// the raw r and s. Bytes only: the signing is the platform's crypto
// library's (signature.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ec_key_parts {
    bool has_private = false;
    std::array<uint8_t, 32> d{};  // the private scalar, big-endian
    bool has_public = false;
    std::array<uint8_t, 65> point{};  // the public point: 0x04, X, Y
};

// Reads the first key of a PEM text. 0, or -1 with error: "not a PEM key",
// "an encrypted key ...", "not an EC key (...)", "not a P-256 key", "no
// public point in the key ...", "malformed key (...)".
int read_ec_key_pem(const std::string& text, ec_key_parts& out, std::string& error);

// The SubjectPublicKeyInfo DER of a P-256 point (named curve, uncompressed).
std::vector<uint8_t> public_key_der(const std::array<uint8_t, 65>& point);

// r and s (32 bytes each, big-endian) as ECDSA-Sig-Value DER, and back:
// false when der is not exactly one such value with r and s in 32 bytes.
std::vector<uint8_t> der_of_raw_signature(const std::array<uint8_t, 64>& raw);
bool raw_of_der_signature(const std::vector<uint8_t>& der, std::array<uint8_t, 64>& raw);
