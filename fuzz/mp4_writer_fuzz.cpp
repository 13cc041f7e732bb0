// Fuzz entry for the MP4 writer: tracks and samples from the input, a
// position-only file, and the finished file's index against a model of
// what was written.
#include "fuzz/mp4_writer_fuzz.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fuzz/fuzz_io.h"
#include "fuzz/fuzz_support.h"
#include "mp4/mp4_writer.h"
#include "tools/box_reader/box_reader.h"

namespace {

void check(bool ok, const char* what) {
    fuzz_check(ok, "mp4 writer", what);
}

// Bytes below this offset are kept; ftyp and moov always lie there (an
// input of 20000 bytes makes at most a few thousand samples, whose index
// takes a few hundred kilobytes).
constexpr uint64_t kept_bytes = 1 << 20;
// The media data stays below this, so that the writer's fast-start move
// (4 MiB a block) stays quick however large the samples claim to be.
constexpr uint64_t max_media_bytes = 16ull << 30;

// A file that keeps its first kept_bytes and, beyond them, only its size.
// It may offer to open room at its head (or say it cannot, after all).
struct position_file {
    std::vector<uint8_t> head = std::vector<uint8_t>(kept_bytes);
    uint64_t used = 0;  // high-water mark inside head
    uint64_t pos = 0;
    uint64_t size = 0;
    bool room_unsupported = false;
    uint32_t unit = 4096;
};

uint64_t kept_part(uint64_t pos, uint64_t n) {
    return pos >= kept_bytes ? 0 : std::min(n, kept_bytes - pos);
}

int read_cb(void* file, void* buffer, uint64_t n) {
    auto* f = static_cast<position_file*>(file);
    if (f->pos > f->size || n > f->size - f->pos)
        return 5;  // EIO: past the end
    std::memcpy(buffer, f->head.data() + std::min(f->pos, kept_bytes), kept_part(f->pos, n));
    f->pos += n;
    return 0;
}

int write_cb(void* file, const void* data, uint64_t n) {
    auto* f = static_cast<position_file*>(file);
    const uint64_t kept = kept_part(f->pos, n);
    if (kept > 0) {
        std::memcpy(f->head.data() + f->pos, data, kept);
        f->used = std::max(f->used, f->pos + kept);
    }
    f->pos += n;
    f->size = std::max(f->size, f->pos);
    return 0;
}

int seek_cb(void* file, uint64_t offset) {
    static_cast<position_file*>(file)->pos = offset;
    return 0;
}

int64_t tell_cb(void* file) {
    return static_cast<int64_t>(static_cast<position_file*>(file)->pos);
}

int insert_room_cb(void* file, uint64_t offset, uint64_t n) {
    auto* f = static_cast<position_file*>(file);
    if (f->room_unsupported)
        return mp4_io_unsupported;
    if (offset != 0 || n % f->unit != 0 || n >= kept_bytes)
        return 22;  // EINVAL: the writer opens room at the head only, in units
    std::memmove(f->head.data() + n, f->head.data(), kept_bytes - n);
    std::memset(f->head.data(), 0, n);
    f->used = std::min(f->used + n, kept_bytes);
    f->size += n;
    return 0;
}

uint32_t room_unit_cb(void* file) {
    return static_cast<position_file*>(file)->unit;
}

// Without room at the head, finish keeps moov in the reserved room or
// moves the media data. Without gather writes the writer writes part by
// part.
const mp4_writer_io position_io = {read_cb, write_cb, seek_cb, tell_cb,
                                   nullptr, nullptr,  nullptr, nullptr};
const mp4_writer_io room_io = {read_cb,
                               write_cb,
                               seek_cb,
                               tell_cb,
                               insert_room_cb,
                               room_unit_cb,
                               write_each_part<write_cb>,
                               reserve_nothing};

// The input, read front to back; zeros once it runs out.
struct program {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
    std::vector<uint8_t> take(size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(u8());
        return out;
    }
};

// What the writer is to hold for one track.
struct model_track {
    const char* handler = "";
    bool video = false;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> offsets;  // from the start of the media data
    std::vector<int64_t> dts;
    std::vector<bool> sync;
};

// The sample data: zeros, as large as the kept part can copy from it.
const uint8_t* sample_source() {
    static const std::vector<uint8_t> zeros(kept_bytes);
    return zeros.data();
}

int add_video(mp4_writer* w, program& p, bool h265) {
    const int32_t width = p.u16();
    const int32_t height = p.u16();
    const std::vector<uint8_t> config = p.take(1 + p.u8() % 48);
    return mp4::add_video_track(w, h265 ? mp4_object_h265 : mp4_object_h264, width, height,
                                config.data(), config.size());
}

int add_audio(mp4_writer* w, program& p) {
    static const int rates[] = {8000, 16000, 22050, 44100, 48000, 96000, 7350, 1};
    const int channels = p.u8() % 9;
    const int rate = rates[p.u8() % 8];
    const std::vector<uint8_t> config = p.take(1 + p.u8() % 4);
    return mp4::add_audio_track(w, mp4_object_aac, channels, 16, rate, config.data(),
                                config.size());
}

// The size of one sample: mostly small, sometimes up to 4 GiB - 1, or 0.
uint64_t sample_size(program& p) {
    const uint8_t kind = p.u8();
    if (kind < 200)
        return kind;
    if (kind < 240)
        return p.u16();
    if (kind < 253)
        return p.u32();
    return 0;
}

struct placed_sample {
    uint64_t offset;
    uint64_t size;
};

// ftyp, moov and mdat cover the file; each track's table is its model.
void check_file(const position_file& f, const std::vector<model_track>& tracks,
                uint64_t media_bytes) {
    check(f.used >= 16, "no ftyp");
    const std::vector<uint8_t>& head = f.head;  // zeros past f.used
    const uint64_t ftyp = read_u32_be(head.data());
    check(ftyp >= 8 && ftyp + 8 <= f.used, "ftyp size");
    check(std::memcmp(head.data() + 4, "ftyp", 4) == 0, "first box is not ftyp");
    const uint64_t moov = read_u32_be(head.data() + ftyp);
    check(std::memcmp(head.data() + ftyp + 4, "moov", 4) == 0, "second box is not moov");
    check(moov >= 8 && ftyp + moov + 8 <= f.used, "moov size");
    // The rest of the room moov was given is a free box in front of mdat.
    uint64_t free_size = 0;
    if (std::memcmp(head.data() + ftyp + moov + 4, "free", 4) == 0) {
        free_size = read_u32_be(head.data() + ftyp + moov);
        check(free_size >= 8, "free box size");
    }
    const uint64_t mdat_at = ftyp + moov + free_size;
    check(mdat_at + 8 <= f.used, "mdat header not written");
    check(std::memcmp(head.data() + mdat_at + 4, "mdat", 4) == 0, "third box is not mdat");
    const uint32_t size32 = read_u32_be(head.data() + mdat_at);
    const bool large = size32 == 1;
    check(!large || mdat_at + 16 <= f.used, "64-bit mdat size not written");
    const uint64_t mdat_size = large ? read_u64_be(head.data() + mdat_at + 8) : size32;
    const uint64_t header = large ? 16 : 8;
    check(mdat_at + mdat_size == f.size, "mdat does not end the file");
    check(mdat_size == header + media_bytes, "mdat size is not its samples");
    check(large == (media_bytes + 8 > UINT32_MAX), "mdat size form");
    const uint64_t payload = mdat_at + header;

    const std::vector<uint8_t> boxes_only(head.begin(),
                                          head.begin() + static_cast<long>(ftyp + moov));
    for (size_t i = 0; i < tracks.size(); ++i) {
        const model_track& m = tracks[i];
        boxes::sample_table t;
        check(boxes::read_sample_table(boxes_only, static_cast<int>(i), t),
              "a sample table does not decode");
        check(t.handler == m.handler, "handler");
        check(t.timescale == 1000, "time scale is not 1000");
        check(t.sizes == m.sizes, "sample sizes differ");
        for (size_t k = 0; k < m.sizes.size(); ++k) {
            check(t.offsets[k] == payload + m.offsets[k], "a sample is not where it was written");
            check(t.times[k] == static_cast<uint64_t>(m.dts[k] - m.dts[0]), "decode time");
            check(t.is_sync(k) == m.sync[k], "sync flag");
        }
        // A chunk past 4 GiB needs co64 (stco would cut its offset, and the
        // samples' offsets above would differ). co64 where stco would do is
        // valid too: the writer chooses it when a trial layout put the data
        // further back than the final one does. stco holds chunk offsets
        // only: a sample inside a chunk may lie past 4 GiB while its chunk
        // starts below.
        const bool past_32_bits =
            !t.chunk_offsets.empty() &&
            *std::max_element(t.chunk_offsets.begin(), t.chunk_offsets.end()) > UINT32_MAX;
        check(!past_32_bits || t.has_co64, "a chunk past 4 GiB without co64");
    }
}

}  // namespace

int fuzz_mp4_writer(const uint8_t* data, size_t size) {
    static position_file* file = new position_file;  // kept across inputs: 1 MiB
    position_file& f = *file;
    std::fill(f.head.begin(), f.head.begin() + static_cast<long>(f.used), 0);
    f.used = f.pos = f.size = 0;

    program p{data, size};
    // mix: 1 video, 2 H.265, 4 audio, 8 audio first, 16 a text track (last,
    // where the writer puts it in any case), 32 a recording time.
    // room: 1 a reserve for moov, 2 room at the head and gather writes
    // offered, 4 room refused after all, 8 samples in batches; its top
    // three bits pick the room unit (512 to 64 KiB).
    const uint8_t mix = p.u8();
    const uint8_t room = p.u8();
    f.room_unsupported = (room & 4) != 0;
    f.unit = 512u << (room >> 5);
    mp4_writer* w = mp4::create((room & 2) ? room_io : position_io, &f);
    check(w != nullptr, "writer not created");
    if (room & 1)
        check(mp4::reserve_index(w, uint64_t{p.u16()} * 8) == 0, "room for moov not kept");
    std::vector<model_track> tracks;
    const auto add = [&](int kind) {
        int r = -1;
        if (kind == 0) {
            r = add_video(w, p, (mix & 2) != 0);
        } else if (kind == 1) {
            r = add_audio(w, p);
        } else {
            const int32_t width = p.u16();
            r = mp4::add_text_track(w, width, p.u16());
        }
        check(r == -1 || r == static_cast<int>(tracks.size()), "track index");
        if (r >= 0)
            tracks.push_back(model_track{kind == 0   ? "vide"
                                         : kind == 1 ? "soun"
                                                     : "sbtl",
                                         kind == 0,
                                         {},
                                         {},
                                         {},
                                         {}});
    };
    const bool video_first = (mix & 8) == 0;
    if ((mix & 1) && video_first)
        add(0);
    if (mix & 4)
        add(1);
    if ((mix & 1) && !video_first)
        add(0);
    if (mix & 16)
        add(2);
    if (mix & 32) {
        const std::vector<uint8_t> text = p.take(p.u8() % 40);
        check(mp4::set_recording_time(w, std::string(text.begin(), text.end())) == 0,
              "recording time refused");
    }

    const bool batches = (room & 8) != 0;
    if (batches)
        mp4::begin_batch(w);
    int64_t dts = static_cast<int64_t>(p.u32());
    uint64_t media_bytes = 0;
    while (p.more()) {
        const uint8_t sel = p.u8();
        const int track = static_cast<int>(sel % (tracks.size() + 1)) - (sel & 0x80 ? 1 : 0);
        uint64_t bytes = sample_size(p);
        if (media_bytes + bytes > max_media_bytes)
            bytes = 0;
        dts += static_cast<int16_t>(p.u16());
        const int64_t pts = dts + static_cast<int64_t>(p.u8()) - 32;
        // flags: 1 key frame; 2 the sample in parts (a prefix, then the
        // rest in two); 4 the batch ends (and the next begins) first.
        const uint8_t flag_bits = p.u8();
        const int flags = flag_bits & 1;
        if (batches && (flag_bits & 4)) {
            check(mp4::end_batch(w) == 0, "a batch was not written");
            mp4::begin_batch(w);
        }
        int r = 0;
        if (flag_bits & 2) {
            const uint64_t head = std::min<uint64_t>(bytes, 4);
            const uint64_t middle = (bytes - head) / 2;
            const mp4_io_part parts[] = {{sample_source(), head},
                                         {sample_source(), middle},
                                         {sample_source(), bytes - head - middle}};
            r = mp4::write_sample_parts(w, track, parts, 3, pts, dts, flags);
        } else {
            r = mp4::write_sample(w, track, sample_source(), bytes, pts, dts, flags);
        }
        if (track < 0 || static_cast<size_t>(track) >= tracks.size()) {
            check(r == mp4_error_bad_track, "a bad track index was taken");
            continue;
        }
        check(r == 0, "a sample was refused");
        model_track& m = tracks[static_cast<size_t>(track)];
        m.sizes.push_back(bytes);
        m.offsets.push_back(media_bytes);
        m.dts.push_back(m.dts.empty() ? dts : std::max(dts, m.dts.back()));
        m.sync.push_back(!m.video || flags != 0);
        media_bytes += bytes;
    }
    check(mp4::finish(w) == 0, "finish failed on a file that cannot fail");
    check_file(f, tracks, media_bytes);
    return 0;
}
