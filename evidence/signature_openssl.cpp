// ECDSA through OpenSSL's libcrypto: keys built from their parts (EVP_PKEY
// from parameters), signatures in DER as libcrypto makes them.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "evidence/signature.h"

struct ecdsa_key::handle {
    EVP_PKEY* key = nullptr;  // the key pair, or the public key alone
    EVP_PKEY* public_key = nullptr;
    ~handle() {
        EVP_PKEY_free(key);
        EVP_PKEY_free(public_key);
    }
};

namespace {

// An EC key on P-256 from its point and, when d is given, its scalar;
// nullptr when libcrypto refuses them.
EVP_PKEY* key_from_parts(const ec_key_parts& parts, bool with_private) {
    EVP_PKEY* key = nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    BIGNUM* d = with_private ? BN_bin2bn(parts.d.data(), static_cast<int>(parts.d.size()), nullptr)
                             : nullptr;
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    const bool built =
        build && (!with_private || d) &&
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, parts.point.data(),
                                         parts.point.size()) &&
        (!with_private || OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d)) &&
        (params = OSSL_PARAM_BLD_to_param(build)) != nullptr &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) != nullptr &&
        EVP_PKEY_fromdata_init(ctx) == 1 &&
        EVP_PKEY_fromdata(ctx, &key, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params) == 1;
    if (!built) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_clear_free(d);
    OSSL_PARAM_BLD_free(build);
    if (!key)
        return nullptr;
    // A point that is not on the curve is refused here.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(key, nullptr);
    const bool valid = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!valid) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

}  // namespace

ecdsa_key::ecdsa_key() = default;
ecdsa_key::~ecdsa_key() = default;

bool ecdsa_key::open(std::string& error) {
    handle_ = std::make_unique<handle>();
    handle_->public_key = key_from_parts(parts_, false);
    if (parts_.has_private)
        handle_->key = key_from_parts(parts_, true);
    if (!handle_->public_key || (parts_.has_private && !handle_->key)) {
        error = "malformed key (the public point is not on the curve)";
        return false;
    }
    return true;
}

bool ecdsa_key::library_sign(const std::string& text, std::vector<uint8_t>& der) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, handle_->key) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len, data, text.size()) == 1;
    if (ok) {
        der.resize(len);
        ok = EVP_DigestSign(ctx, der.data(), &len, data, text.size()) == 1;
        der.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    return ok;
}

int ecdsa_key::verify(const std::string& text, const std::vector<uint8_t>& der) const {
    std::array<uint8_t, 64> raw{};
    if (!raw_of_der_signature(der, raw))
        return 0;  // not one DER signature: libcrypto would read what it can of it
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx ||
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, handle_->public_key) != 1) {
        EVP_MD_CTX_free(ctx);
        return -1;
    }
    const int r =
        EVP_DigestVerify(ctx, der.data(), der.size(),
                         reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(ctx);
    return r == 1 ? 1 : 0;
}
