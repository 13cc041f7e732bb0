// Stream hashes from the sample tables of moov.
#include "evidence/stream_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/platform.h"
#include "evidence/file_hash.h"
#include "evidence/sha256.h"
#include "tools/box_reader/box_reader.h"

namespace {

// moov is read whole; a larger one (tens of millions of samples) is not
// taken for one of ours.
constexpr uint64_t max_moov_size = 64 << 20;
constexpr std::size_t buffer_size = 1 << 20;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Reads of a file at any position through one buffer, so that pieces that
// follow one another are read once, in large blocks.
class buffered_reader {
  public:
    buffered_reader(std::FILE* f, uint64_t size) : f_(f), size_(size), buffer_(buffer_size) {}

    // The bytes [pos, pos + len) handed to feed in pieces; false when a
    // seek or read failed (or the file ended early), with err.
    template <typename Feed>
    bool read(uint64_t pos, uint64_t len, Feed feed) {
        while (len > 0) {
            if (pos < start_ || pos >= start_ + filled_) {
                if (!fill(pos))
                    return false;
            }
            const uint64_t at = pos - start_;
            const uint64_t n = std::min<uint64_t>(len, filled_ - at);
            if (!feed(buffer_.data() + at, static_cast<std::size_t>(n)))
                return false;
            pos += n;
            len -= n;
        }
        return true;
    }
    int err = 0;

  private:
    bool fill(uint64_t pos) {
        start_ = pos;
        filled_ = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(buffer_.size(), size_ - pos));
        if (platform::seek_stream(f_, pos, err) != 0)
            return false;
        errno = 0;
        filled_ = std::fread(buffer_.data(), 1, want, f_);
        if (filled_ == 0) {
            err = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    }

    std::FILE* f_;
    uint64_t size_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

std::string at_text(uint64_t pos) {
    return std::to_string(pos);
}

// moov's bytes, found by walking the top-level boxes; false with error.
bool read_moov(buffered_reader& in, uint64_t size, std::vector<uint8_t>& moov, std::string& error) {
    uint64_t pos = 0;
    while (size - pos >= 8) {
        uint8_t head[16] = {};
        const uint64_t head_len = std::min<uint64_t>(16, size - pos);
        std::size_t got = 0;
        if (!in.read(pos, head_len, [&](const uint8_t* p, std::size_t n) {
                std::copy(p, p + n, head + got);
                got += n;
                return true;
            })) {
            error = "cannot read at " + at_text(pos) + ": " + platform::error_text(in.err);
            return false;
        }
        uint64_t box = read_u32_be(head);
        uint64_t header = 8;
        if (box == 1) {
            if (head_len < 16) {
                error = "box at " + at_text(pos) + " cut short";
                return false;
            }
            box = read_u64_be(head + 8);
            header = 16;
        } else if (box == 0) {
            box = size - pos;
        }
        if (box < header || box > size - pos) {
            error = "box at " + at_text(pos) + " runs past the end of the file";
            return false;
        }
        if (head[4] == 'm' && head[5] == 'o' && head[6] == 'o' && head[7] == 'v') {
            if (box > max_moov_size) {
                error = "moov of " + std::to_string(box) + " bytes is too large";
                return false;
            }
            moov.clear();
            moov.reserve(static_cast<std::size_t>(box));
            const bool read = in.read(pos, box, [&](const uint8_t* p, std::size_t n) {
                moov.insert(moov.end(), p, p + n);
                return true;
            });
            if (!read)
                error = "cannot read moov: " + platform::error_text(in.err);
            return read;
        }
        pos += box;
    }
    error = "no moov";
    return false;
}

// A sample's place in the file and the hash it goes to.
struct piece {
    uint64_t offset;
    uint64_t size;
    sha256_hasher* hash;
};

// Each sample of the table inside the file, one piece each; false when one
// lies outside it. ascending: every sample starts where or after the one
// before it ends.
bool add_pieces(const boxes::sample_table& t, uint64_t file_size, sha256_hasher* hash,
                std::vector<piece>& out, bool& ascending) {
    uint64_t end = 0;
    for (std::size_t i = 0; i < t.sizes.size(); ++i) {
        const uint64_t o = t.offsets[i], s = t.sizes[i];
        if (o > file_size || s > file_size - o)
            return false;
        ascending = ascending && o >= end;
        end = o + s;
        out.push_back({o, s, hash});
    }
    return true;
}

}  // namespace

namespace {

// The MP4 opened for reading, with its size; empty with error.
file_ptr open_mp4(const std::filesystem::path& mp4, uint64_t& size, std::string& error) {
    int err = 0;
    file_ptr f(platform::open_stream(mp4, "rb", err));
    if (!f || platform::file_size(mp4, size, err) != 0) {
        error = "cannot read: " + platform::error_text(err);
        return file_ptr();
    }
    return f;
}

}  // namespace

int hash_streams(const std::filesystem::path& mp4, stream_hashes& out, std::string& error) {
    out = stream_hashes{};
    uint64_t size = 0;
    const file_ptr f = open_mp4(mp4, size, error);
    if (!f)
        return -1;
    return hash_streams(f.get(), size, out, error);
}

int read_movie_box(const std::filesystem::path& mp4, std::vector<uint8_t>& moov,
                   std::string& error) {
    uint64_t size = 0;
    const file_ptr f = open_mp4(mp4, size, error);
    if (!f)
        return -1;
    try {
        buffered_reader in(f.get(), size);
        return read_moov(in, size, moov, error) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return -1;
    }
}

int hash_streams(std::FILE* mp4, uint64_t size, stream_hashes& out, std::string& error) {
    out = stream_hashes{};
    try {
        buffered_reader in(mp4, size);
        std::vector<uint8_t> moov;
        if (!read_moov(in, size, moov, error))
            return -1;
        // A fragmented file keeps its samples in moof boxes, which this
        // reading does not follow: refused rather than hashed as empty.
        if (boxes::find(moov, "moov/mvex").found()) {
            error = "fragmented MP4 (mvex)";
            return -1;
        }
        sha256_hasher video, audio;
        bool has_video = false, has_audio = false;
        std::vector<piece> video_pieces, audio_pieces;
        bool video_ascending = true, audio_ascending = true;
        for (int i = 0; boxes::find(moov, "moov/trak[" + std::to_string(i) + "]").found(); ++i) {
            boxes::sample_table t;
            std::string why;
            if (!boxes::read_sample_table(moov, i, t, &why, size)) {
                error = "track " + std::to_string(i + 1) + ": " + why;
                return -1;
            }
            const bool is_video = t.handler == "vide" && !has_video;
            const bool is_audio = t.handler == "soun" && !has_audio;
            if (!is_video && !is_audio)
                continue;
            (is_video ? has_video : has_audio) = true;
            if (!add_pieces(t, size, is_video ? &video : &audio,
                            is_video ? video_pieces : audio_pieces,
                            is_video ? video_ascending : audio_ascending)) {
                error = "track " + std::to_string(i + 1) + ": a sample lies outside the file";
                return -1;
            }
        }
        // Samples that lie in order on each track are read in file order
        // across both; otherwise track after track.
        std::vector<piece> pieces;
        pieces.reserve(video_pieces.size() + audio_pieces.size());
        if (video_ascending && audio_ascending) {
            std::merge(video_pieces.begin(), video_pieces.end(), audio_pieces.begin(),
                       audio_pieces.end(), std::back_inserter(pieces),
                       [](const piece& a, const piece& b) { return a.offset < b.offset; });
        } else {
            pieces = video_pieces;
            pieces.insert(pieces.end(), audio_pieces.begin(), audio_pieces.end());
        }
        for (const piece& p : pieces) {
            if (!in.read(p.offset, p.size, [&](const uint8_t* data, std::size_t n) {
                    return p.hash->update(data, n);
                })) {
                error = in.err != 0 ? "cannot read: " + platform::error_text(in.err)
                                    : std::string("the crypto library failed");
                return -1;
            }
        }
        sha256_hasher::digest d{};
        if (has_video) {
            if (!video.finish(d)) {
                error = "the crypto library failed";
                return -1;
            }
            out.video = hex_text(d);
        }
        if (has_audio) {
            if (!audio.finish(d)) {
                error = "the crypto library failed";
                return -1;
            }
            out.audio = hex_text(d);
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return -1;
    }
    return 0;
}
