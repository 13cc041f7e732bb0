// Key files made by the openssl command-line tool for the signature tests:
// each form OpenSSL writes a P-256 key in, and the keys it refuses.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace key_files {

namespace fs = std::filesystem;

// Runs openssl with the arguments (paths made with peers::peer_path);
// false, with a test failure naming its output, when it fails.
inline bool openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const peers::run_result r = peers::run_peer(argv);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.exit_code == 0;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A P-256 key pair in dir: NAME.pem (PKCS#8, as genpkey writes it) and
// NAME.pub.pem (SubjectPublicKeyInfo).
inline bool make_key(const fs::path& dir, const std::string& name) {
    const std::string key = peers::peer_path(dir / (name + ".pem"));
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                    key}) &&
           openssl({"pkey", "-in", key, "-pubout", "-out",
                    peers::peer_path(dir / (name + ".pub.pem"))});
}

// The DER bytes of the key's SubjectPublicKeyInfo as openssl writes it.
inline std::string public_der(const fs::path& dir, const std::string& name) {
    const fs::path der = dir / (name + ".pub.der");
    if (!openssl({"pkey", "-in", peers::peer_path(dir / (name + ".pem")), "-pubout", "-outform",
                  "DER", "-out", peers::peer_path(der)}))
        return "";
    return read_file(der);
}

inline bool available() {
    return peers::peer_on_path("openssl");
}

}  // namespace key_files
