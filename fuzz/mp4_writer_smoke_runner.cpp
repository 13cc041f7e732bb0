// Bounded fuzzing of the MP4 writer without libFuzzer: deterministic
// mutations of hand-written writer programs (track mixes, sample runs up
// to and past 4 GiB) fed to the same entry as the fuzz target.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz/byte_mutation.h"
#include "fuzz/mp4_writer_fuzz.h"
#include "fuzz/smoke_run.h"

namespace {

// Writes a program in the layout fuzz_mp4_writer reads.
struct program_builder {
    std::vector<uint8_t> out;
    void u8(unsigned v) { out.push_back(static_cast<uint8_t>(v)); }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void video(unsigned width, unsigned height, std::vector<uint8_t> config) {
        u16(width);
        u16(height);
        u8(static_cast<unsigned>(config.size() - 1));
        out.insert(out.end(), config.begin(), config.end());
    }
    void audio(unsigned channels, unsigned rate_index) {
        u8(channels);
        u8(rate_index);
        u8(1);  // two config bytes
        u8(0x12);
        u8(0x10);
    }
    // size_kind as sample_size reads it: < 200 the size itself, 200..239 a
    // 16-bit size follows, 240..252 a 32-bit one, 253.. none (0 bytes).
    void sample(unsigned track, unsigned size_kind, uint32_t size, int dts_delta, int pts_offset,
                bool key) {
        u8(track);
        u8(size_kind);
        if (size_kind >= 200 && size_kind < 240)
            u16(size);
        else if (size_kind >= 240 && size_kind < 253)
            u32(size);
        u16(static_cast<uint16_t>(static_cast<int16_t>(dts_delta)));
        u8(static_cast<unsigned>(pts_offset + 32));
        u8(key ? 1 : 0);
    }
};

const std::vector<uint8_t> avcc = {1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    4,    0x67, 0x42,
                                   0xC0, 0x1E, 1,    0,    4,    0x68, 0xCE, 0x38, 0x80};
const std::vector<uint8_t> hvcc = {1, 1,    0x60, 0,    0,    0,    0x90, 0,    0,    0,    0,
                                   0, 0x5D, 0xF0, 0,    0xFC, 0xFD, 0xF8, 0xF8, 0,    0,    0x0F,
                                   3, 0x20, 0,    1,    0,    2,    0x40, 0x01, 0x21, 0,    1,
                                   0, 2,    0x42, 0x01, 0x22, 0,    1,    0,    2,    0x44, 0x01};

std::vector<fuzz_input> seeds() {
    std::vector<fuzz_input> out;
    {  // H.264 and AAC interleaved, B-frame-like presentation offsets, in
       // room kept for moov
        program_builder b;
        b.u8(1 | 4);
        b.u8(1);
        b.u16(512);
        b.video(320, 240, avcc);
        b.audio(2, 3);
        b.u32(1000);
        for (int i = 0; i < 60; ++i) {
            b.sample(0, 200, static_cast<uint32_t>(900 + 37 * i), 40, i % 3 == 1 ? 80 : 0,
                     i % 25 == 0);
            if (i % 2 == 0)
                b.sample(1, 150, 0, 23, 0, false);
        }
        out.push_back(b.out);
    }
    {  // H.265 alone with samples near 4 GiB: co64 and a 64-bit mdat size,
       // room opened at the head in 4 KiB units
        program_builder b;
        b.u8(1 | 2);
        b.u8(2 | (3 << 5));
        b.video(1920, 1080, hvcc);
        b.u32(0);
        for (int i = 0; i < 4; ++i)
            b.sample(0, 240, 0xFFFFFFF0u, 40, 0, i == 0);
        b.sample(0, 10, 0, 40, 0, false);
        out.push_back(b.out);
    }
    {  // a chunk that starts below 4 GiB and runs past it: stco still fits;
       // room at the head refused, so the media data moves
        program_builder b;
        b.u8(1);
        b.u8(2 | 4);
        b.video(320, 240, avcc);
        b.u32(0);
        b.sample(0, 240, 0xFFFFF000u, 40, 0, true);
        for (int i = 0; i < 100; ++i)
            b.sample(0, 100, 0, 1, 0, false);
        out.push_back(b.out);
    }
    {  // audio first, then video, a text track and a recording time; times
       // going back, empty samples, bad tracks
        const std::string when = "2021-12-08T10:00:00+0800";
        program_builder b;
        b.u8(1 | 4 | 8 | 16 | 32);
        b.u8(0);
        b.audio(1, 4);
        b.video(64, 64, avcc);
        b.u16(64);
        b.u16(64);
        b.u8(static_cast<unsigned>(when.size()));
        b.out.insert(b.out.end(), when.begin(), when.end());
        b.u32(5000);
        for (int i = 0; i < 20; ++i) {
            b.sample(static_cast<unsigned>(i % 3), i % 5 == 0 ? 253 : 50, 0, i % 7 == 3 ? -500 : 21,
                     i % 4 == 0 ? -20 : 0, i % 2 == 1);
        }
        b.sample(3, 10, 0, 1, 0, true);     // past the last track
        b.sample(0x80, 10, 0, 1, 0, true);  // -1
        out.push_back(b.out);
    }
    // Found by the long run: room kept for moov that a trial layout missed
    // by a few bytes, a text chunk just below 4 GiB. The writer chose co64
    // although stco fits the final layout; valid, and the check once said
    // otherwise.
    out.push_back(
        {0xff, 0xff, 0x01, 0x20, 0x00, 0x05, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01,
         0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x01, 0x20, 0x64, 0x00, 0x9d,
         0x00, 0x00, 0x08, 0x20, 0x00, 0x64, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21,
         0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x00, 0x01, 0x20, 0x00, 0x00,
         0x64, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
         0x00, 0xf0, 0xff, 0xff, 0xf0, 0x00, 0x00, 0x28, 0x20, 0x01, 0x00, 0x64, 0x00, 0x01, 0x20,
         0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x6c,
         0x00, 0x01, 0xff, 0x01, 0x06, 0x01, 0x40, 0x24, 0xf0, 0x12, 0x01, 0x42, 0xc0, 0x1e, 0xff,
         0xe1, 0x00, 0x04, 0x67, 0x42, 0xc0, 0x1e, 0x01, 0x00, 0x04, 0x68, 0xce, 0x38, 0x80, 0x00,
         0x00, 0x00, 0x00, 0x00, 0xf0, 0xff, 0xff, 0xf0, 0x00, 0x00, 0x28, 0x20, 0x01, 0x00, 0x64,
         0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20,
         0x00, 0x00, 0x6c, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64,
         0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20,
         0x00, 0x00, 0x64, 0x00, 0x01, 0xe1, 0x03, 0x20, 0x00, 0x00, 0xe4, 0x00, 0x01, 0x20, 0x00,
         0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00,
         0x2c, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x08, 0x64, 0x00, 0x01, 0x20,
         0x00, 0x00, 0x64, 0x00, 0xff, 0xff, 0xff, 0x3f, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00, 0x00,
         0x64, 0x00, 0xff, 0xff, 0xff, 0x3f, 0x01, 0x20, 0x00, 0x00, 0x64, 0x00, 0x01, 0x20, 0x00,
         0x00});
    {  // no tracks at all
        program_builder b;
        b.u8(0);
        b.u8(0);
        b.u32(0);
        b.sample(0, 10, 0, 40, 0, true);
        out.push_back(b.out);
    }
    return out;
}

}  // namespace

// Usage: rec2mp4_mp4_writer_fuzz_smoke [RUNS [SEED]] | --seeds DIR (writes
// the seed programs, a starting corpus for the libFuzzer target).
int main(int argc, char** argv) {
    const std::vector<fuzz_input> base = seeds();
    const smoke_target target = {
        .label = "mp4 writer fuzz smoke",
        .default_runs = 5000,
        .seed_suffix = "",
        .feed_empty = true,
        .mutate = [&base](fuzz_input& b, std::mt19937& rng) { mutate_bytes(b, base, rng); },
        .entry = fuzz_mp4_writer};
    return run_smoke(argc, argv, base, target);
}
