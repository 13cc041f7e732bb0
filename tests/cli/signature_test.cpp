// Signed evidence through rec2mp4-cli: --sign writes the signature that
// openssl dgst -verify takes, export-all signs every manifest, verify
// --pubkey checks it and names a key that is not the signer's, and a key
// that cannot sign stops the export before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "tests/evidence/key_files.h"
#include "tests/support/peers.h"

namespace fs = std::filesystem;
using namespace cli_test;
using namespace key_files;

namespace {

// These tests sign with one key pair and judge the result from outside the program, by its exit
// codes, its output lines, the files it leaves and a separate openssl process. The fixture makes
// two pairs, a and b, for each test. In the signing tests only a signs, so b stands for a
// well-formed key that belongs to someone else. The keys lie beside the output directory, not in
// it, so a check that nothing was written can simply ask whether that directory is empty.
class signature_cli : public cli_records {
  protected:
    // A skip or a failed ASSERT here returns at once, and gtest then does not run the test body,
    // so no test starts without both key pairs.
    void SetUp() override {
        cli_records::SetUp();
        if (!available())
            GTEST_SKIP() << "openssl missing";
        keys = dir / "keys";
        fs::create_directories(keys);
        ASSERT_TRUE(make_key(keys, "a"));
        ASSERT_TRUE(make_key(keys, "b"));
    }
    // Gives the path exactly as the program receives it; the expected error texts are built from
    // the same string. Paths for openssl go through peer_path instead.
    std::string key(const std::string& name) { return (keys / name).string(); }
    // The signature's path is the manifest's plus ".sig": e.mp4.json is checked against
    // e.mp4.json.sig. The whole result is returned, since callers look at the text for success and
    // at the exit code for refusal.
    peers::run_result openssl_verify(const fs::path& manifest, const std::string& pub) {
        return peers::run_peer(
            {"openssl", "dgst", "-sha256", "-verify", peers::peer_path(keys / pub), "-signature",
             peers::peer_path(manifest.string() + ".sig"), peers::peer_path(manifest)});
    }
    fs::path keys;
};

}  // namespace

TEST_F(signature_cli, the_receiver_checks_the_signature) {
    make("rec", 0);
    const fs::path out = dir / "out" / "e.mp4";
    const fs::path json = out.string() + ".json";
    // --sign alone writes the evidence too.
    const peers::run_result r =
        cli({"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:18",
             "--out", out.string(), "--sign", key("a.pem")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* suffix : {".sha256", ".json", ".json.sig"})
        EXPECT_TRUE(fs::exists(out.string() + suffix)) << suffix;
    EXPECT_EQ(openssl_verify(json, "a.pub.pem").out, "Verified OK\n");
    EXPECT_NE(openssl_verify(json, "b.pub.pem").exit_code, 0);

    peers::run_result v = cli({"verify", json.string(), "--pubkey", key("a.pub.pem")});
    EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    // The signature's line comes first in the output, ahead of the lines for the exported files.
    EXPECT_EQ(lines_of(v.out).at(0), "ok\t" + json.string() + ".sig");
    EXPECT_EQ(v.err, "");

    v = cli({"verify", json.string(), "--pubkey", key("b.pub.pem")});
    EXPECT_EQ(v.exit_code, 1);
    // Nothing on disk has changed here: "changed" on the signature's line also covers a signature
    // that the given key does not confirm. The warning on standard error is what tells the two
    // cases apart.
    EXPECT_EQ(lines_of(v.out).at(0), "changed\t" + json.string() + ".sig");
    EXPECT_NE(v.err.find("Warning: " + json.string() + " names the signing key "),
              std::string::npos)
        << v.err;

    // The signature gone: missing, and the manifest still names its signer.
    const fs::path sig = json.string() + ".sig";
    // Moved aside, not deleted, because the tampering step below needs it back; without it verify
    // would report "missing" instead of "changed".
    fs::rename(sig, dir / "sig");
    v = cli({"verify", json.string(), "--pubkey", key("a.pub.pem")});
    EXPECT_EQ(v.exit_code, 1);
    EXPECT_EQ(lines_of(v.out).at(0), "missing\t" + sig.string());
    EXPECT_EQ(v.err, "");
    fs::rename(dir / "sig", sig);

    // One byte of the manifest: openssl and verify both refuse it.
    std::string text = read_text(json);
    // The search stops at the opening quote, so one further is the t: "tool" becomes "Tool". The
    // length stays the same and the text is still JSON, so the refusal comes from the signature
    // and not from parsing.
    text[text.find("\"tool\"") + 1] = 'T';
    write_file(json, text);
    EXPECT_NE(openssl_verify(json, "a.pub.pem").exit_code, 0);
    v = cli({"verify", json.string(), "--pubkey", key("a.pub.pem")});
    EXPECT_EQ(v.exit_code, 1);
    EXPECT_EQ(lines_of(v.out).at(0), "changed\t" + json.string() + ".sig");
    // Without --pubkey the signature is not looked at.
    EXPECT_EQ(lines_of(cli({"verify", json.string()}).out).at(0), "ok\t" + out.string());
}

TEST_F(signature_cli, export_all_signs_every_manifest) {
    make("a", 0);
    // Starts 60000 ms after the first recording, which lasts about four seconds, so the gap gives
    // two separate outputs.
    make("b", 60000);
    const peers::run_result r =
        cli({"export-all", records.string(), (dir / "out").string(), "--sign", key("a.pem")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int signed_outputs = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir / "out")) {
        // For e.mp4.json and e.mp4.json.sig the extension is .json or .sig, so only the videos
        // pass and each leads to its own manifest.
        if (e.path().extension() != ".mp4")
            continue;
        ++signed_outputs;
        EXPECT_EQ(openssl_verify(e.path().string() + ".json", "a.pub.pem").out, "Verified OK\n");
    }
    // Without this count the loop would also pass on an empty directory.
    EXPECT_EQ(signed_outputs, 2);
}

// Each key that cannot sign: one line naming the option and the file,
// exit 2, nothing written.
TEST_F(signature_cli, keys_that_cannot_sign) {
    make("rec", 0);
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                         peers::peer_path(keys / "rsa.pem")}));
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                         "-out", peers::peer_path(keys / "p384.pem")}));
    // This is key a itself, encrypted, so the encryption alone makes it unusable for signing.
    ASSERT_TRUE(openssl({"pkey", "-in", peers::peer_path(keys / "a.pem"), "-aes256", "-passout",
                         "pass:x", "-out", peers::peer_path(keys / "encrypted.pem")}));
    write_file(keys / "notes.txt", "not a key\n");
    struct row {
        std::string file;
        // Only the reason; the option and the file's path are put in front of it when comparing.
        std::string error;
    };
    const row rows[] = {
        {key("a.pub.pem"), "no private key in it (a public key)"},
        {key("rsa.pem"), "not an EC key (RSA)"},
        {key("p384.pem"), "not a P-256 key (P-384)"},
        {key("encrypted.pem"),
         "an encrypted key (write it out unencrypted: openssl pkey -in KEY -out KEY2)"},
        {key("notes.txt"), "not a PEM key"},
        {keys.string(), "not a regular file"},
    };
    for (const row& r : rows) {
        for (const char* command : {"export", "export-all"}) {
            SCOPED_TRACE(std::string(command) + " " + r.file);
            std::vector<std::string> args = export_args(command);
            args.insert(args.end(), {"--sign", r.file});
            const peers::run_result res = cli(args);
            EXPECT_EQ(res.exit_code, 2);
            EXPECT_EQ(res.err, "Error: --sign " + r.file + ": " + r.error + "\n");
            EXPECT_EQ(res.out, "");
            // All rows share this directory, so a file left by one refused command would fail the
            // later ones too.
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
    }
    const peers::run_result missing =
        cli({"export", records.string(), "--start", start_text, "--end", "2021-12-08 09:58:18",
             "--out", (dir / "out" / "x.mp4").string(), "--sign", key("none.pem")});
    EXPECT_EQ(missing.exit_code, 2);
    // A search with rfind from position 0 matches only at the start, so this compares the prefix
    // and leaves open the reason that follows it.
    EXPECT_EQ(missing.err.rfind("Error: --sign " + key("none.pem") + ": cannot read: ", 0), 0u)
        << missing.err;
    // verify's key must be a public key.
    const peers::run_result v =
        cli({"verify", (dir / "m.json").string(), "--pubkey", key("a.pem")});
    // The test never creates m.json, yet the error is about the key: --pubkey is checked before a
    // missing manifest is reported.
    EXPECT_EQ(v.exit_code, 2);
    EXPECT_EQ(v.err, "Error: --pubkey " + key("a.pem") +
                         ": a private key: give its public key (openssl pkey -in KEY -pubout)\n");
}
