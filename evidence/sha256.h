// SHA-256 from the platform's crypto library, behind one small interface:
// one implementation file per platform (libcrypto of OpenSSL; bcrypt on
// Windows), never a hand-written digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class sha256_hasher {
  public:
    using digest = std::array<uint8_t, 32>;

    sha256_hasher();
    ~sha256_hasher();
    sha256_hasher(const sha256_hasher&) = delete;
    sha256_hasher& operator=(const sha256_hasher&) = delete;

    // false once the library has failed; later calls then do nothing.
    bool update(const void* data, std::size_t len);
    // The digest of everything given so far; false when the library failed.
    bool finish(digest& out);

  private:
    struct state;
    std::unique_ptr<state> st;
};
