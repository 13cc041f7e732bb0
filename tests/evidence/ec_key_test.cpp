// P-256 keys read from the PEM files openssl writes, in each form, checked
// against openssl's own reading of them; the files refused, with the
// reason; and ECDSA signatures between DER and the raw r and s, strict DER
// only.
#include "evidence/ec_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "key_files.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace key_files;

namespace {

// Fixture for the tests that need openssl: a skip or a failed assertion in SetUp keeps the test
// body from running, so the bodies can rely on a.pem being in dir, and on a.pub.pem, which they
// read without making it.
class ec_key_files : public testing::Test {
  protected:
    void SetUp() override {
        if (!available())
            GTEST_SKIP() << "openssl missing";
        dir = fresh_test_dir("rec2mp4_ec_key_");
        ASSERT_TRUE(make_key(dir, "a"));
    }
    // Gives a file in dir the form that goes on an openssl command line; the tests' own reads and
    // writes use dir / name instead.
    std::string path(const std::string& name) { return peers::peer_path(dir / name); }
    fs::path dir;
};

// The private scalar as `openssl ec -text` prints it, in 32 bytes.
std::vector<uint8_t> printed_scalar(const std::string& text) {
    // openssl prints the scalar as colon-separated hex bytes over several indented lines between
    // these two labels, so the labels bound what is parsed.
    const std::size_t from = text.find("priv:");
    const std::size_t to = text.find("pub:");
    std::vector<uint8_t> bytes;
    // A missing label gives an empty result, which cannot equal the 32 bytes of a parsed key, so
    // the comparison in the caller fails instead of passing by chance.
    if (from == std::string::npos || to == std::string::npos)
        return bytes;
    std::string hex;
    // Starts after the five characters of "priv:" and stops before "pub:", whose b would count as
    // a hex digit. Colons, spaces and line breaks are dropped.
    for (std::size_t i = from + 5; i < to; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])))
            hex += text[i];
    }
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // A number with its top bit set may be printed with a zero byte in front, which makes 33
    // bytes; that zero goes, so that the length is the key's fixed 32.
    while (bytes.size() > 32 && bytes.front() == 0)
        bytes.erase(bytes.begin());
    // A scalar with small leading bytes may be printed shorter: 31 bytes get 32 - 31 = 1 zero in
    // front. The min keeps the unsigned subtraction from wrapping when more than 32 bytes are
    // left.
    bytes.insert(bytes.begin(), 32 - std::min<std::size_t>(32, bytes.size()), 0);
    return bytes;
}

}  // namespace

// Each form of the same key gives the same parts: the point whose DER is
// openssl's, and the scalar openssl prints.
TEST_F(ec_key_files, every_form_openssl_writes) {
    const std::string a = path("a.pem");
    // Made first because two later forms build on sec1.pem: params.pem has it appended and pk8.pem
    // is converted from it.
    ASSERT_TRUE(openssl({"ec", "-in", a, "-out", path("sec1.pem")}));
    // As ecparam -genkey writes it: the curve's block, then the key.
    ASSERT_TRUE(openssl({"ec", "-in", a, "-param_out", "-out", path("params.pem")}));
    // Both files are read before write_file replaces params.pem, so the curve's block is still
    // there to go in front of the key.
    write_file(dir / "params.pem", read_file(dir / "params.pem") + read_file(dir / "sec1.pem"));
    ASSERT_TRUE(
        openssl({"pkcs8", "-topk8", "-nocrypt", "-in", path("sec1.pem"), "-out", path("pk8.pem")}));
    // Goes through run_peer because the printed text itself is needed, not just whether openssl
    // succeeded.
    const peers::run_result text = peers::run_peer({"openssl", "ec", "-in", a, "-text", "-noout"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::vector<uint8_t> d = printed_scalar(text.out);
    const std::string der = public_der(dir, "a");
    // An uncompressed P-256 public key in DER is 26 bytes of header and 65 bytes of point, 91
    // together. The check shows that the reference is sound before the forms are compared with it.
    ASSERT_EQ(der.size(), 91u);
    struct row {
        const char* file;
        bool has_private;
    };
    for (const row& r : {row{"a.pem", true}, row{"sec1.pem", true}, row{"params.pem", true},
                         row{"pk8.pem", true}, row{"a.pub.pem", false}}) {
        SCOPED_TRACE(r.file);
        ec_key_parts parts;
        std::string error;
        ASSERT_EQ(read_ec_key_pem(read_file(dir / r.file), parts, error), 0) << error;
        EXPECT_EQ(parts.has_private, r.has_private);
        ASSERT_TRUE(parts.has_public);
        const std::vector<uint8_t> ours = public_key_der(parts.point);
        EXPECT_EQ(std::string(ours.begin(), ours.end()), der);
        // The public file carries no scalar, so d is compared only for the rows that hold a
        // private key.
        if (r.has_private) {
            EXPECT_EQ(std::vector<uint8_t>(parts.d.begin(), parts.d.end()), d);
        }
    }
}

TEST_F(ec_key_files, files_that_are_no_usable_key) {
    const std::string a = path("a.pem");
    struct row {
        const char* file;
        std::vector<std::string> make;  // openssl's arguments; empty: written below
        const char* error;
    };
    // The order of the rows matters: openssl runs row by row in the loop below, and
    // rsa_traditional.pem is converted from the rsa.pem that the row before it made.
    const row rows[] = {
        {"rsa.pem",
         {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
          path("rsa.pem")},
         "not an EC key (RSA)"},
        {"rsa_traditional.pem",
         {"rsa", "-in", path("rsa.pem"), "-traditional", "-out", path("rsa_traditional.pem")},
         "not an EC key (RSA)"},
        {"ed25519.pem",
         {"genpkey", "-algorithm", "ed25519", "-out", path("ed25519.pem")},
         "not an EC key (Ed25519)"},
        {"p384.pem",
         {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out",
          path("p384.pem")},
         "not a P-256 key (P-384)"},
        {"k1.pem",
         {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1", "-out",
          path("k1.pem")},
         "not a P-256 key (secp256k1)"},
        {"encrypted.pem",
         {"pkey", "-in", a, "-aes256", "-passout", "pass:x", "-out", path("encrypted.pem")},
         "an encrypted key"},
        {"encrypted_sec1.pem",
         {"ec", "-in", a, "-aes256", "-passout", "pass:x", "-out", path("encrypted_sec1.pem")},
         "an encrypted key"},
        {"explicit.pem",
         {"ec", "-in", a, "-param_enc", "explicit", "-out", path("explicit.pem")},
         "not a P-256 key (explicit curve parameters)"},
        {"compressed.pem",
         {"ec", "-in", a, "-conv_form", "compressed", "-out", path("compressed.pem")},
         "a compressed public point"},
        {"no_public.pem",
         {"ec", "-in", a, "-no_public", "-out", path("no_public.pem")},
         "no public point in the key"},
        {"certificate.pem",
         {"req", "-x509", "-new", "-key", a, "-subj", "/CN=x", "-days", "1", "-out",
          path("certificate.pem")},
         "not a PEM key (CERTIFICATE)"},
        {"text.pem", {}, "not a PEM key"},
        {"empty.pem", {}, "not a PEM key"},
        {"bad_base64.pem", {}, "malformed key (base64)"},
        {"cut.pem", {}, "malformed key"},
        {"unended.pem", {}, "not a PEM key"},
    };
    const std::string good = read_file(dir / "a.pem");
    write_file(dir / "text.pem", "Europe/London\n");
    write_file(dir / "empty.pem", "");
    std::string bad = good;
    // Index 40 lies past the BEGIN line, which is about 30 characters long, and so in the first
    // line of the body. The asterisk is outside the base64 alphabet, so decoding fails before
    // there is any DER to look at.
    bad[40] = '*';
    write_file(dir / "bad_base64.pem", bad);
    // The body's second line dropped: the DER ends inside the key.
    std::string cut = good;
    // The inner find gives the end of the BEGIN line and the outer one the end of the body's first
    // line, so line + 1 is where the second body line starts.
    const std::size_t line = cut.find('\n', cut.find('\n') + 1);
    // The count runs from line + 1 up to and including the next line break. Taking out a whole
    // line leaves the base64 itself well formed, so the fault shows only in the DER.
    cut.erase(line + 1, cut.find('\n', line + 1) - line);
    write_file(dir / "cut.pem", cut);
    // Keeps the BEGIN line and the whole body and drops only the END line; without it the text
    // does not count as a PEM block.
    write_file(dir / "unended.pem", good.substr(0, good.find("-----END")));
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        if (!r.make.empty()) {
            ASSERT_TRUE(openssl(r.make));
        }
        ec_key_parts parts;
        std::string error;
        EXPECT_EQ(read_ec_key_pem(read_file(dir / r.file), parts, error), -1);
        // rfind with position 0 matches only at the start, so the table gives a prefix and the
        // message may go on with details, as for cut.pem.
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
        // Several of these files do hold a private key, the encrypted and the compressed one for
        // example; a refusal must still not report one to the caller.
        EXPECT_FALSE(parts.has_private);
    }
}

// openssl's signatures are strict DER: they go to r and s and back to the
// same bytes.
TEST_F(ec_key_files, openssl_signatures_round_trip) {
    // ECDSA takes a fresh random number for each signature, so r and s differ from round to round,
    // and several rounds are likely to meet values with and without the extra zero byte of DER.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        write_file(dir / "text", "text " + std::to_string(i));
        ASSERT_TRUE(openssl(
            {"dgst", "-sha256", "-sign", path("a.pem"), "-out", path("sig"), path("text")}));
        const std::string sig = read_file(dir / "sig");
        const std::vector<uint8_t> der(sig.begin(), sig.end());
        std::array<uint8_t, 64> raw{};
        ASSERT_TRUE(raw_of_der_signature(der, raw));
        EXPECT_EQ(der_of_raw_signature(raw), der);
    }
}

TEST(der_signature, raw_values_and_their_der) {
    struct row {
        const char* name;
        uint8_t r0, r1, s0, s1;  // the first two bytes of r and of s, the rest 0x11
        std::size_t der_size;
    };
    // The size is 2 bytes for the sequence, 2 for each integer and the integers' bytes. The plain
    // row gives 2 + 34 + 34 = 70. In the third, r loses two zeros and s one: 2 + 32 + 33 = 67. In
    // the last, r loses one zero and needs one back before 0x80, and s loses one: 2 + 34 + 33 =
    // 69.
    const row rows[] = {
        {"plain", 0x12, 0x34, 0x56, 0x78, 70},
        {"top bits set: a zero in front", 0x80, 0x01, 0xFF, 0x01, 72},
        {"leading zeros dropped", 0x00, 0x00, 0x00, 0x7F, 67},
        {"a zero kept before a top bit", 0x00, 0x80, 0x00, 0x01, 69},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::array<uint8_t, 64> raw{};
        // 0x11 is neither zero nor has its top bit set, so only the two bytes put at the front of
        // r and s decide the DER length.
        raw.fill(0x11);
        raw[0] = r.r0;
        raw[1] = r.r1;
        raw[32] = r.s0;
        raw[33] = r.s1;
        const std::vector<uint8_t> der = der_of_raw_signature(raw);
        EXPECT_EQ(der.size(), r.der_size);
        std::array<uint8_t, 64> back{};
        ASSERT_TRUE(raw_of_der_signature(der, back));
        // The raw form is fixed at 32 bytes a number, so zeros that DER dropped must be back in
        // front and a zero that DER added must be gone.
        EXPECT_EQ(back, raw);
    }
}

// One fault per row in an otherwise good DER signature.
TEST(der_signature, only_strict_der) {
    std::array<uint8_t, 64> raw{};
    raw.fill(0x22);
    // The offsets used in the rows follow from this layout: sequence tag and length at 0 and 1,
    // tag and length of r at 2 and 3, r from 4 to 35, then s with its tag at 36.
    const std::vector<uint8_t> good = der_of_raw_signature(raw);  // 30 44 02 20 .. 02 20 ..
    ASSERT_EQ(good.size(), 70u);
    struct row {
        const char* name;
        std::vector<uint8_t> der;
    };
    // Works on a copy, so the faults of the rows do not add up.
    auto changed = [&](auto change) {
        std::vector<uint8_t> d = good;
        change(d);
        return d;
    };
    const row rows[] = {
        {"empty", {}},
        {"a byte after it", changed([](auto& d) { d.push_back(0); })},
        {"cut short", changed([](auto& d) { d.pop_back(); })},
        {"not a sequence", changed([](auto& d) { d[0] = 0x31; })},
        {"r not an integer", changed([](auto& d) { d[2] = 0x04; })},
        {"negative r", changed([](auto& d) { d[4] = 0x80; })},
        {"a zero in front of r that is not needed", changed([](auto& d) {
             // The outer length goes from 68 to 69 and that of r from 32 to 33, so the lengths
             // agree with the inserted byte. What is left to refuse is the zero before 0x22, whose
             // top bit is clear.
             d[1] = 0x45;
             d[3] = 0x21;
             d.insert(d.begin() + 4, 0);
         })},
        {"r of 33 bytes", changed([](auto& d) {
             // The same consistent lengths, but the extra byte is 0x01: the number is truly longer
             // than 32 bytes and has no place in the raw form.
             d[1] = 0x45;
             d[3] = 0x21;
             d.insert(d.begin() + 4, 0x01);
         })},
        {"the long form of a short length", changed([](auto& d) {
             // 0x81 announces one length byte to follow, here 0x44, so the length is still 68. DER
             // requires the short form below 128.
             d[1] = 0x81;
             d.insert(d.begin() + 2, 0x44);
         })},
        {"s missing", {0x30, 0x22, 0x02, 0x20, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                       0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                       0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}},
        {"a third integer", changed([](auto& d) {
             // 0x47 is 71, the old 68 and the three bytes of the added integer, so the sequence's
             // length is right and only the number of integers is wrong.
             d[1] = 0x47;
             d.insert(d.end(), {0x02, 0x01, 0x01});
         })},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::array<uint8_t, 64> out{};
        EXPECT_FALSE(raw_of_der_signature(r.der, out));
    }
}
