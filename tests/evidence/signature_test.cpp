// Signing with the platform's crypto library: openssl dgst -verify takes
// our signatures and refuses them for a changed text, we take openssl's,
// the fingerprint is that of openssl's DER, and keys whose halves do not
// belong together or whose point is off the curve sign nothing.
#include "evidence/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "evidence/ec_key.h"
#include "key_files.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace key_files;

namespace {

class signature : public testing::Test {
  protected:
    void SetUp() override {
        if (!available())
            GTEST_SKIP() << "openssl missing";
        dir = fresh_test_dir("rec2mp4_signature_");
        ASSERT_TRUE(make_key(dir, "a"));
        ASSERT_TRUE(make_key(dir, "b"));
    }
    std::string path(const std::string& name) { return peers::peer_path(dir / name); }
    std::unique_ptr<ecdsa_key> key(const std::string& file, bool need_private) {
        std::unique_ptr<ecdsa_key> k;
        std::string error;
        EXPECT_EQ(ecdsa_key::from_pem_file(dir / file, need_private, k, error), 0) << error;
        return k;
    }
    // openssl dgst -verify of a signature of text with a public key file.
    bool openssl_accepts(const std::string& text, const std::vector<uint8_t>& sig,
                         const std::string& pub) {
        write_file(dir / "text", text);
        write_file(dir / "sig", std::string(sig.begin(), sig.end()));
        const peers::run_result r =
            peers::run_peer({"openssl", "dgst", "-sha256", "-verify", path(pub), "-signature",
                             path("sig"), path("text")});
        return r.exit_code == 0 && r.out == "Verified OK\n";
    }
    fs::path dir;
};

std::string base64(const std::vector<uint8_t>& bytes) {
    const std::string der(bytes.begin(), bytes.end());
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(der[i]) << 16;
        if (i + 1 < der.size())
            v |= static_cast<uint8_t>(der[i + 1]) << 8;
        if (i + 2 < der.size())
            v |= static_cast<uint8_t>(der[i + 2]);
        b64 += digits[v >> 18 & 63];
        b64 += digits[v >> 12 & 63];
        b64 += i + 1 < der.size() ? digits[v >> 6 & 63] : '=';
        b64 += i + 2 < der.size() ? digits[v & 63] : '=';
    }
    return b64;
}

// The SEC1 DER of a scalar and a point (named curve P-256) as PEM.
std::string sec1_pem(const ec_key_parts& with_scalar, const std::array<uint8_t, 65>& point) {
    std::vector<uint8_t> der = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
    der.insert(der.end(), with_scalar.d.begin(), with_scalar.d.end());
    const uint8_t curve_and_point[] = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                       0x03, 0x01, 0x07, 0xA1, 0x44, 0x03, 0x42, 0x00};
    der.insert(der.end(), std::begin(curve_and_point), std::end(curve_and_point));
    der.insert(der.end(), point.begin(), point.end());
    return "-----BEGIN EC PRIVATE KEY-----\n" + base64(der) + "\n-----END EC PRIVATE KEY-----\n";
}

}  // namespace

TEST_F(signature, openssl_checks_ours_and_we_check_openssls) {
    const auto a = key("a.pem", true);
    const auto a_pub = key("a.pub.pem", false);
    ASSERT_TRUE(a && a_pub);
    const std::string der = public_der(dir, "a");
    write_file(dir / "a.pub.der", der);
    const peers::run_result sum = peers::run_peer({"sha256sum", path("a.pub.der")});
    EXPECT_EQ(a->fingerprint(), sum.out.substr(0, 64));
    EXPECT_EQ(a_pub->fingerprint(), a->fingerprint());

    for (const std::string& text : {std::string("{\n  \"tool\": \"rec2mp4-cli\"\n}\n"),
                                    std::string(), std::string(100000, 'x')}) {
        SCOPED_TRACE(text.size());
        std::vector<uint8_t> sig;
        std::string error;
        ASSERT_EQ(a->sign(text, sig, error), 0) << error;
        EXPECT_TRUE(openssl_accepts(text, sig, "a.pub.pem"));
        EXPECT_FALSE(openssl_accepts(text + " ", sig, "a.pub.pem")) << "a changed text";
        EXPECT_FALSE(openssl_accepts(text, sig, "b.pub.pem")) << "another key";
        EXPECT_EQ(a_pub->verify(text, sig), 1);
        EXPECT_EQ(a_pub->verify(text + " ", sig), 0);
        EXPECT_EQ(key("b.pub.pem", false)->verify(text, sig), 0);
        std::vector<uint8_t> cut(sig.begin(), sig.end() - 1);
        EXPECT_EQ(a_pub->verify(text, cut), 0);
        EXPECT_EQ(a_pub->verify(text, {}), 0);

        write_file(dir / "text", text);
        ASSERT_TRUE(openssl(
            {"dgst", "-sha256", "-sign", path("a.pem"), "-out", path("theirs"), path("text")}));
        const std::string theirs = read_file(dir / "theirs");
        EXPECT_EQ(a_pub->verify(text, std::vector<uint8_t>(theirs.begin(), theirs.end())), 1);
    }
}

TEST_F(signature, keys_that_sign_nothing) {
    ec_key_parts a, b;
    std::string error;
    ASSERT_EQ(read_ec_key_pem(read_file(dir / "a.pem"), a, error), 0) << error;
    ASSERT_EQ(read_ec_key_pem(read_file(dir / "b.pem"), b, error), 0) << error;
    // a's scalar with b's point: each half sound, together they sign nothing.
    write_file(dir / "mixed.pem", sec1_pem(a, b.point));
    std::unique_ptr<ecdsa_key> k;
    EXPECT_EQ(ecdsa_key::from_pem_file(dir / "mixed.pem", true, k, error), -1);
    EXPECT_EQ(error, "the key's public point does not belong to its private key");
    // A point off the curve: refused by the library where it checks points
    // (libcrypto), else by the probe signature (Wine's bcrypt).
    std::array<uint8_t, 65> off = a.point;
    off[64] ^= 1;
    write_file(dir / "off.pem", sec1_pem(a, off));
    EXPECT_EQ(ecdsa_key::from_pem_file(dir / "off.pem", true, k, error), -1);
    EXPECT_TRUE(error == "malformed key (the public point is not on the curve)" ||
                error == "the key's public point does not belong to its private key")
        << error;
    // As a public key it checks no signature.
    ec_key_parts off_public;
    off_public.has_public = true;
    off_public.point = off;
    write_file(dir / "off.pub.pem", "-----BEGIN PUBLIC KEY-----\n" +
                                        base64(public_key_der(off_public.point)) +
                                        "\n-----END PUBLIC KEY-----\n");
    std::vector<uint8_t> sig;
    ASSERT_EQ(key("a.pem", true)->sign("text", sig, error), 0) << error;
    if (ecdsa_key::from_pem_file(dir / "off.pub.pem", false, k, error) == 0) {
        EXPECT_EQ(k->verify("text", sig), 0);
    } else {
        EXPECT_EQ(error, "malformed key (the public point is not on the curve)");
    }
    // The wrong half for what it is asked for, or no file: nothing comes out.
    k.reset();
    EXPECT_EQ(ecdsa_key::from_pem_file(dir / "a.pub.pem", true, k, error), -1);
    EXPECT_EQ(error, "no private key in it (a public key)");
    EXPECT_EQ(ecdsa_key::from_pem_file(dir / "a.pem", false, k, error), -1);
    EXPECT_EQ(error.rfind("a private key: give its public key", 0), 0u) << error;
    EXPECT_EQ(ecdsa_key::from_pem_file(dir / "none.pem", true, k, error), -1);
    EXPECT_EQ(error.rfind("cannot read: ", 0), 0u) << error;
    EXPECT_EQ(ecdsa_key::from_pem_file(dir, true, k, error), -1);
    EXPECT_EQ(error, "not a regular file");
    EXPECT_EQ(k, nullptr);
}
