// SHA-256 through the platform library: the standard's test vectors, fed
// whole and in pieces, and whole files across the hashing block size,
// checked against sha256sum.
#include "evidence/sha256.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "evidence/file_hash.h"
#include "tests/support/peers.h"
#include "tests/support/test_dir.h"

namespace {

std::string digest_of(const std::string& data, std::size_t piece) {
    sha256_hasher h;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        EXPECT_TRUE(h.update(data.data() + at, std::min(piece, data.size() - at)));
    }
    sha256_hasher::digest d{};
    EXPECT_TRUE(h.finish(d));
    return hex_text(d);
}

TEST(Sha256, StandardVectorsWholeAndInPieces) {
    struct Case {
        std::string data;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1} << 30, std::size_t{1}, std::size_t{63}}) {
            if (piece == 1 && c.data.size() > 1000)
                continue;
            EXPECT_EQ(digest_of(c.data, piece), c.hex) << c.data.size() << " bytes by " << piece;
        }
    }
}

// Files around the 1 MiB block: empty, one block, one byte more; the peer
// tool agrees on each.
TEST(HashFile, WholeFilesAgreeWithSha256sum) {
    const auto dir = fresh_test_dir("rec2mp4_hash_");
    for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 131 + i / 4096);
        const auto path = dir / ("f" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << data;
        file_hash h;
        int err = -1;
        ASSERT_EQ(hash_file(path, h, err), 0);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(h.size, size);
        EXPECT_EQ(h.sha256, digest_of(data, std::size_t{1} << 30));
        if (peers::peer_on_path("sha256sum")) {
            const peers::run_result r = peers::run_peer({"sha256sum", peers::peer_path(path)});
            EXPECT_EQ(r.out.substr(0, 64), h.sha256);
        }
    }
    file_hash h;
    int err = 0;
    EXPECT_EQ(hash_file(dir / "none", h, err), -1);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(hash_file(dir, h, err), -1) << "a directory";
    EXPECT_EQ(err, platform::error_not_regular_file);
}

}  // namespace
