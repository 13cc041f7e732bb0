// PEM and the few DER structures of P-256 keys and ECDSA signatures.
#include "evidence/ec_key.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// DER tags.
constexpr uint8_t tag_integer = 0x02;
constexpr uint8_t tag_bit_string = 0x03;
constexpr uint8_t tag_octet_string = 0x04;
constexpr uint8_t tag_oid = 0x06;
constexpr uint8_t tag_sequence = 0x30;
// In an ECPrivateKey the optional curve stands under context tag 0 and the optional public point
// under context tag 1. Both wrap a complete inner element, which read_sec1 opens with a second
// expect.
constexpr uint8_t tag_context_0 = 0xA0;
constexpr uint8_t tag_context_1 = 0xA1;

// The contents of the object identifiers met here.
constexpr uint8_t oid_ec_public_key[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t oid_prime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t oid_rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t oid_ed25519[] = {0x2B, 0x65, 0x70};
constexpr uint8_t oid_secp384r1[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t oid_secp521r1[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t oid_secp256k1[] = {0x2B, 0x81, 0x04, 0x00, 0x0A};

constexpr uint8_t sec1_version[] = {1};

// The order of the P-256 group: a private scalar lies in [1, n - 1].
constexpr uint8_t p256_order[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// One DER element read from a span; every length checked against what is
// left.
struct der {
    // A view into the caller's buffer, which has to outlive it. Reading moves p forward and lowers
    // n by the same amount, so n is what is left.
    const uint8_t* p = nullptr;
    std::size_t n = 0;

    bool empty() const { return n == 0; }
    // Zero at the end of the span, which equals none of the tags above, so callers can compare
    // without testing for the end first.
    uint8_t peek() const { return n ? p[0] : 0; }
    // The next element's tag and contents; false when it is not well formed.
    bool next(uint8_t& tag, der& contents) {
        if (n < 2)
            return false;
        tag = p[0];
        std::size_t len = p[1];
        std::size_t header = 2;
        if (len & 0x80) {
            // The long form, as DER has it: only for 128 and more, without
            // leading zero bytes.
            const std::size_t bytes = len & 0x7F;
            // The order matters: p[2] is read only once the span is known to hold the length
            // bytes. Three of them at most keep len below 2^24. No length bytes at all, the
            // indefinite form of BER, is refused. For example 82 01 00 gives bytes = 2 and len =
            // 256, while 81 7F fails the test below, as 127 fits the short form.
            if (bytes == 0 || bytes > 3 || n < 2 + bytes || p[2] == 0)
                return false;
            len = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                len = len << 8 | p[2 + i];
            if (len < 0x80)
                return false;
            header += bytes;
        }
        // Compared by subtraction: header is at most n here, so the difference cannot wrap around.
        if (len > n - header)
            return false;
        contents = {p + header, len};
        p += header + len;
        n -= header + len;
        return true;
    }
    // The next element, which must have this tag.
    bool expect(uint8_t want, der& contents) {
        uint8_t tag = 0;
        // A mismatch still moves past the element, as next has already run. Where the tag chooses
        // between cases, callers look with peek first, or call next and test the tag themselves.
        return next(tag, contents) && tag == want;
    }
    bool is(const uint8_t* bytes, std::size_t len) const {
        return n == len && std::memcmp(p, bytes, len) == 0;
    }
    template <std::size_t N>
    bool is(const uint8_t (&bytes)[N]) const {
        return is(bytes, N);
    }
};

bool fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

// The curve named by an OID's contents; false with error for any but P-256.
bool check_curve(const der& oid, std::string& error) {
    if (oid.is(oid_prime256v1))
        return true;
    const char* name = oid.is(oid_secp384r1)   ? "P-384"
                       : oid.is(oid_secp521r1) ? "P-521"
                       : oid.is(oid_secp256k1) ? "secp256k1"
                                               : "another curve";
    return fail(error, std::string("not a P-256 key (") + name + ")");
}

// AlgorithmIdentifier of an EC key on P-256.
bool read_algorithm(der& seq, std::string& error) {
    // seq is left just after the AlgorithmIdentifier, so the caller goes on with what follows it:
    // the OCTET STRING in read_pkcs8, the BIT STRING in read_spki.
    der alg, oid, params;
    if (!seq.expect(tag_sequence, alg) || !alg.expect(tag_oid, oid))
        return fail(error, "malformed key (algorithm)");
    if (!oid.is(oid_ec_public_key)) {
        const char* name = oid.is(oid_rsa)       ? "RSA"
                           : oid.is(oid_ed25519) ? "Ed25519"
                                                 : "another kind";
        return fail(error, std::string("not an EC key (") + name + ")");
    }
    // Explicit parameters are a SEQUENCE in the place of the OID. Looking before expect gives them
    // a message of their own.
    if (alg.peek() != tag_oid)
        return fail(error, "not a P-256 key (explicit curve parameters)");
    if (!alg.expect(tag_oid, params))
        return fail(error, "malformed key (curve)");
    return check_curve(params, error);
}

// The public point of a BIT STRING's contents: no unused bits, uncompressed.
bool read_point(const der& bits, ec_key_parts& out, std::string& error) {
    // The first byte of a BIT STRING counts the unused bits at its end, zero for whole bytes. The
    // sizes below are therefore one larger than the point: 34 is 1 + 33 for a prefix of 2 or 3 and
    // X, and 66 is 1 + 65 for 0x04, X and Y.
    if (bits.n == 0 || bits.p[0] != 0)
        return fail(error, "malformed key (public point)");
    if (bits.n == 34 && (bits.p[1] == 2 || bits.p[1] == 3))
        return fail(error,
                    "a compressed public point (write it out with openssl ec -in KEY -conv_form "
                    "uncompressed -out KEY2)");
    if (bits.n != 66 || bits.p[1] != 4)
        return fail(error, "malformed key (public point)");
    std::copy(bits.p + 1, bits.p + 66, out.point.begin());
    out.has_public = true;
    return true;
}

bool scalar_in_range(const std::array<uint8_t, 32>& d) {
    // Both numbers are big-endian and 32 bytes long, so comparing bytes from the front compares
    // their values. The comparison is strict, so the order itself is refused.
    const bool zero = std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; });
    return !zero && std::lexicographical_compare(d.begin(), d.end(), p256_order, p256_order + 32);
}

// ECPrivateKey (SEC1); the curve there unless the PKCS#8 wrapper named it.
bool read_sec1(der body, bool curve_known, ec_key_parts& out, std::string& error) {
    der seq, version, scalar;
    if (!body.expect(tag_sequence, seq) || !seq.expect(tag_integer, version) ||
        !version.is(sec1_version) || !seq.expect(tag_octet_string, scalar) || scalar.n == 0 ||
        scalar.n > 32)
        return fail(error, "malformed key (private key)");
    // Right-aligned, as the number is big-endian: a scalar of 31 bytes starts at d[1]. The bytes
    // before it are zero because read_ec_key_pem resets out first.
    std::copy(scalar.p, scalar.p + scalar.n, out.d.begin() + (32 - scalar.n));
    if (!scalar_in_range(out.d))
        return fail(error, "malformed key (private scalar out of range)");
    out.has_private = true;
    while (!seq.empty()) {
        uint8_t tag = 0;
        der field;
        if (!seq.next(tag, field))
            return fail(error, "malformed key");
        if (tag == tag_context_0) {
            der oid;
            if (field.peek() != tag_oid)
                return fail(error, "not a P-256 key (explicit curve parameters)");
            // expect leaves error alone while check_curve fills it, so an empty error means that
            // the element itself was malformed. This needs error to be empty on entry. The public
            // point below is handled alike.
            if (!field.expect(tag_oid, oid) || !check_curve(oid, error))
                return error.empty() ? fail(error, "malformed key (curve)") : false;
            curve_known = true;
        } else if (tag == tag_context_1) {
            der bits;
            if (!field.expect(tag_bit_string, bits) || !read_point(bits, out, error))
                return error.empty() ? fail(error, "malformed key (public point)") : false;
        }
    }
    if (!curve_known)
        return fail(error, "malformed key (no curve named)");
    // The point is not computed from the scalar, so a private key that leaves it out is refused.
    if (!out.has_public)
        return fail(error,
                    "no public point in the key (write it out with openssl ec -in KEY -conv_form "
                    "uncompressed -out KEY2)");
    return true;
}

// The OCTET STRING holds a whole ECPrivateKey. read_algorithm has settled the curve by then, so
// read_sec1 is told that it is known and the inner structure may leave it out.
bool read_pkcs8(der body, ec_key_parts& out, std::string& error) {
    der seq, version, inner;
    if (!body.expect(tag_sequence, seq) || !seq.expect(tag_integer, version))
        return fail(error, "malformed key");
    if (!read_algorithm(seq, error))
        return false;
    if (!seq.expect(tag_octet_string, inner))
        return fail(error, "malformed key (private key)");
    return read_sec1(inner, true, out, error);
}

bool read_spki(der body, ec_key_parts& out, std::string& error) {
    der seq, bits;
    if (!body.expect(tag_sequence, seq))
        return fail(error, "malformed key");
    if (!read_algorithm(seq, error))
        return false;
    if (!seq.expect(tag_bit_string, bits))
        return fail(error, "malformed key (public point)");
    return read_point(bits, out, error);
}

// Gathers six bits a character and sends out a byte once eight are there; count is the number of
// bits still waiting. In "TWFu", T (19) and W (22) make the 12 bits 1238, which shifted right by 4
// give the first byte, 77, and leave 4 bits waiting.
bool base64_decode(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        else
            return false;
        if (padding)
            return false;  // data after the padding
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return padding <= 2;
}

// The label and body of the first PEM block other than "EC PARAMETERS".
bool pem_block(const std::string& text, std::string& label, std::string_view& body) {
    const std::string begin = "-----BEGIN ", end_mark = "-----END ";
    std::size_t at = 0;
    while ((at = text.find(begin, at)) != std::string::npos) {
        const std::size_t label_at = at + begin.size();
        const std::size_t label_end = text.find("-----", label_at);
        if (label_end == std::string::npos)
            return false;
        label = text.substr(label_at, label_end - label_at);
        const std::size_t body_at = label_end + 5;
        const std::size_t end = text.find(end_mark + label + "-----", body_at);
        if (end == std::string::npos)
            return false;
        if (label != "EC PARAMETERS") {
            // body is a view into text, so text has to outlive it.
            body = std::string_view(text).substr(body_at, end - body_at);
            return true;
        }
        at = end;
    }
    return false;
}

// Writes n big-endian bytes as a DER INTEGER, which is signed: a top bit set in front would make
// it negative. From 00 00 7F both zeros go; from 00 00 80 one goes and the other stays; a number
// that starts with 80 gets a zero from pad. The last byte is kept, so zero is written as a single
// 00.
void append_integer(std::vector<uint8_t>& out, const uint8_t* v, std::size_t n) {
    std::size_t skip = 0;
    while (skip + 1 < n && v[skip] == 0 && v[skip + 1] < 0x80)
        ++skip;  // minimal: no leading zero unless the next byte has its top bit
    const bool pad = v[skip] >= 0x80;
    out.push_back(tag_integer);
    out.push_back(static_cast<uint8_t>(n - skip + (pad ? 1 : 0)));
    if (pad)
        out.push_back(0);
    out.insert(out.end(), v + skip, v + n);
}

// A DER INTEGER's contents as a positive number in 32 bytes.
bool integer_32(const der& v, uint8_t* out) {
    if (v.n == 0 || v.n > 33 || (v.p[0] & 0x80))
        return false;  // empty, too long or negative
    if (v.n > 1 && v.p[0] == 0 && v.p[1] < 0x80)
        return false;  // not minimal
    std::size_t n = v.n;
    const uint8_t* p = v.p;
    if (n == 33) {
        if (p[0] != 0)
            return false;
        ++p;
        --n;
    }
    // Shorter numbers are right-aligned behind zeros: the contents 05 become 31 zero bytes and 05.
    std::memset(out, 0, 32);
    std::memcpy(out + (32 - n), p, n);
    return true;
}

}  // namespace

int read_ec_key_pem(const std::string& text, ec_key_parts& out, std::string& error) {
    // The parsers rely on this start: read_sec1 copies the scalar over zeros and takes an empty
    // error as nothing reported yet.
    out = ec_key_parts{};
    error.clear();
    std::string label;
    std::string_view body;
    if (!pem_block(text, label, body)) {
        error = "not a PEM key";
        return -1;
    }
    // Tested before the base64 step, where the header lines of an encrypted SEC1 key would fail as
    // malformed and hide the real reason.
    if (label == "ENCRYPTED PRIVATE KEY" || body.find("Proc-Type:") != std::string_view::npos) {
        error = "an encrypted key (write it out unencrypted: openssl pkey -in KEY -out KEY2)";
        return -1;
    }
    if (label == "RSA PRIVATE KEY" || label == "RSA PUBLIC KEY") {
        error = "not an EC key (RSA)";
        return -1;
    }
    if (label != "PRIVATE KEY" && label != "EC PRIVATE KEY" && label != "PUBLIC KEY") {
        error = "not a PEM key (" + label + ")";
        return -1;
    }
    std::vector<uint8_t> bytes;
    if (!base64_decode(body, bytes)) {
        error = "malformed key (base64)";
        return -1;
    }
    const der whole{bytes.data(), bytes.size()};
    const bool ok = label == "PRIVATE KEY"      ? read_pkcs8(whole, out, error)
                    : label == "EC PRIVATE KEY" ? read_sec1(whole, false, out, error)
                                                : read_spki(whole, out, error);
    if (!ok) {
        // A parser may have stored the scalar or the point before it failed, so out is emptied
        // again.
        out = ec_key_parts{};
        return -1;
    }
    return 0;
}

// The lengths are constants because every part has a fixed size: the algorithm holds 2 + 7 + 2 + 8
// = 19 bytes (0x13), the bit string 1 + 65 = 66 (0x42), and the outer sequence 21 + 68 = 89
// (0x59). A change to one part changes each length around it.
std::vector<uint8_t> public_key_der(const std::array<uint8_t, 65>& point) {
    // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING point }
    std::vector<uint8_t> out = {tag_sequence, 0x59, tag_sequence, 0x13, tag_oid, 0x07};
    out.insert(out.end(), oid_ec_public_key, oid_ec_public_key + sizeof oid_ec_public_key);
    out.insert(out.end(), {tag_oid, 0x08});
    out.insert(out.end(), oid_prime256v1, oid_prime256v1 + sizeof oid_prime256v1);
    out.insert(out.end(), {tag_bit_string, 0x42, 0x00});
    out.insert(out.end(), point.begin(), point.end());
    return out;
}

std::vector<uint8_t> der_of_raw_signature(const std::array<uint8_t, 64>& raw) {
    // Two bytes are held for the tag and the length, as the length is known only once both
    // integers are in.
    std::vector<uint8_t> out(2);
    out[0] = tag_sequence;
    append_integer(out, raw.data(), 32);
    append_integer(out, raw.data() + 32, 32);
    out[1] = static_cast<uint8_t>(out.size() - 2);  // at most 70: the short form
    return out;
}

bool raw_of_der_signature(const std::vector<uint8_t>& bytes, std::array<uint8_t, 64>& raw) {
    der whole{bytes.data(), bytes.size()};
    der seq, r, s;
    // The two empty() tests refuse bytes after the sequence and after s. The conversions come
    // last, so raw is untouched unless the structure holds, but it may already have r when s
    // fails.
    return whole.expect(tag_sequence, seq) && whole.empty() && seq.expect(tag_integer, r) &&
           seq.expect(tag_integer, s) && seq.empty() && integer_32(r, raw.data()) &&
           integer_32(s, raw.data() + 32);
}
