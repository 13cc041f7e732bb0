// New files under fresh names beside the name they are for.
#include "common/file_beside.h"

#include <cerrno>
#include <chrono>
#include <random>

#include "common/platform.h"

namespace {

// Seeded once from the system's entropy and the clock, so that two
// processes writing beside the same name draw different names. The
// programs create their files from one thread.
std::mt19937_64& generator() {
    static std::mt19937_64 g = [] {
        std::random_device device;
        const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        std::seed_seq seed{device(), device(), static_cast<unsigned>(now),
                           static_cast<unsigned>(static_cast<uint64_t>(now) >> 32)};
        return std::mt19937_64(seed);
    }();
    return g;
}

std::filesystem::path beside(const std::filesystem::path& target, const std::string& name) {
    return target.parent_path() / platform::text_path(name);
}

}  // namespace

std::string random_hex(std::size_t digits) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    uint64_t bits = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (i % 16 == 0)
            bits = generator()();
        out += hex[bits & 0xF];
        bits >>= 4;
    }
    return out;
}

std::FILE* create_beside(const std::filesystem::path& target, const std::string& suffix,
                         std::filesystem::path& created, int& err) {
    constexpr int tries = 100;
    const std::string name = platform::path_text(target.filename());
    bool short_names = false;
    for (int i = 0; i < tries; ++i) {
        const std::filesystem::path candidate =
            short_names ? beside(target, "." + random_hex(16) + suffix)
                        : beside(target, name + "." + random_hex(8) + suffix);
        std::FILE* f = platform::create_stream(candidate, err);
        if (f) {
            created = candidate;
            return f;
        }
        if (err == EEXIST)
            continue;
        // A name too long for the file system (ENAMETOOLONG, or on Windows
        // a path past its limit) may still fit as a short one; an error of
        // the folder's own comes back from that too.
        if (short_names)
            return nullptr;
        short_names = true;
    }
    return nullptr;
}

int write_file_beside(const std::filesystem::path& target, const std::string& text, bool replace) {
    std::filesystem::path temp;
    int err = 0;
    std::FILE* f = create_beside(target, ".tmp", temp, err);
    if (!f)
        return err;
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    err = errno != 0 ? errno : EIO;
    ok = std::fclose(f) == 0 && ok;
    if (ok && (replace ? platform::rename_file(temp, target, err)
                       : platform::rename_new(temp, target, err)) == 0)
        return 0;
    int ignored = 0;
    platform::remove_file(temp, ignored);
    return err;
}
