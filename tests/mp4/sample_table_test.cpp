// The compact sample index against the plain arrays it stands for: every
// size, decode time, composition offset, sync number and chunk read back
// as appended, across the byte log's block edges, with values that need
// every length of number; and the stts entries the writer makes of decode
// times whose steps pass 32 bits.
#include "mp4/sample_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "mp4/mp4_writer.h"
#include "tests/support/box_walker.h"

namespace {

struct sample {
    uint32_t size;
    int64_t dts;
    uint32_t cts;
    bool sync;
    bool new_chunk;
    uint64_t offset;
};

// What a table must give back, by plain arrays.
struct plain {
    std::vector<uint32_t> sizes;
    std::vector<int64_t> dts;
    std::vector<uint64_t> cts;
    std::vector<uint32_t> sync;
    std::vector<std::pair<uint64_t, uint32_t>> chunks;
};

plain by_arrays(const std::vector<sample>& samples) {
    plain p;
    for (size_t i = 0; i < samples.size(); ++i) {
        const sample& s = samples[i];
        p.sizes.push_back(s.size);
        p.dts.push_back(s.dts);
        p.cts.push_back(s.cts);
        if (s.sync)
            p.sync.push_back(static_cast<uint32_t>(i + 1));
        if (i == 0 || s.new_chunk)
            p.chunks.emplace_back(s.offset, 0);
        ++p.chunks.back().second;
    }
    return p;
}

// The table's runs and cursor expanded back into arrays.
plain by_table(const mp4::sample_table& t) {
    plain p;
    t.for_each_size([&](uint32_t s) { p.sizes.push_back(s); });
    mp4::sample_table::cursor c(t);
    for (uint32_t i = 0; i < t.count(); ++i) {
        const mp4::sample_entry e = c.next();
        EXPECT_EQ(e.size, p.sizes[i]) << "cursor size of sample " << i;
        p.dts.push_back(e.dts);
        p.cts.push_back(e.cts);
    }
    // The delta runs and cts runs say the same as the cursor.
    std::vector<int64_t> dts = t.empty() ? std::vector<int64_t>{} : std::vector{t.first_dts()};
    t.for_each_delta_run([&](const mp4::value_run& r) {
        for (uint64_t k = 0; k < r.count; ++k)
            dts.push_back(dts.back() + static_cast<int64_t>(r.value));
    });
    EXPECT_EQ(dts, p.dts) << "decode times from the delta runs";
    std::vector<uint64_t> cts;
    t.for_each_cts_run([&](const mp4::value_run& r) { cts.insert(cts.end(), r.count, r.value); });
    EXPECT_EQ(cts, p.cts) << "composition offsets from their runs";
    t.for_each_sync([&](uint32_t n) { p.sync.push_back(n); });
    t.for_each_chunk([&](uint64_t offset, uint32_t n) { p.chunks.emplace_back(offset, n); });
    return p;
}

std::vector<sample> steady(size_t n, int64_t step, uint32_t size, size_t key_every,
                           size_t chunk_every) {
    std::vector<sample> s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back({size + static_cast<uint32_t>(i % 7), static_cast<int64_t>(i) * step, 0,
                     i % key_every == 0, i % chunk_every == 0, i * 1000});
    }
    return s;
}

TEST(SampleTable, GivesBackWhatWasAppended) {
    // Audio at 44.1 kHz in ms: steps of 23 and 24.
    std::vector<sample> audio;
    for (size_t i = 0; i < 500; ++i) {
        audio.push_back({200, static_cast<int64_t>((i * 1024 * 1000 + 22050) / 44100), 0, true,
                         i % 3 == 0, i * 300});
    }
    // Every sample its own chunk, offsets apart by more than 4 GiB.
    std::vector<sample> far;
    for (size_t i = 0; i < 40; ++i) {
        far.push_back({UINT32_MAX - static_cast<uint32_t>(i), static_cast<int64_t>(i) * 40, 0, true,
                       true, i * 0x1'2345'6789ull});
    }
    // Reordered: composition offsets in a pattern of B-frames.
    std::vector<sample> reordered = steady(300, 40, 900, 12, 5);
    for (size_t i = 0; i < reordered.size(); ++i)
        reordered[i].cts = static_cast<uint32_t>((i % 3) * 40);
    // Sync samples first, then none, then some again.
    std::vector<sample> syncs = steady(60, 40, 10, 1, 60);
    for (size_t i = 5; i < 60; ++i)
        syncs[i].sync = i % 17 == 0;
    struct row {
        const char* what;
        std::vector<sample> samples;
    } rows[] = {
        {"nothing", {}},
        {"one sample", {{7, 1000, 0, true, true, 0}}},
        {"steady video, a key every 25", steady(1000, 40, 300, 25, 13)},
        {"audio steps of 23 and 24", audio},
        {"equal decode times",
         {{1, 5, 0, true, true, 0}, {2, 5, 0, false, false, 1}, {3, 5, 9, true, false, 3}}},
        {"steps past 32 bits and times before 0",
         {{1, -9000, 0, true, true, 0},
          {0, 5'000'000'000, 0, false, false, 1},
          {2, 11'000'000'000, UINT32_MAX, false, false, 1},
          {3, 0x7FFF'FFFF'FFFF'0000, 0, true, true, 40}}},
        {"largest sizes, offsets past 4 GiB", far},
        {"reordered", reordered},
        {"no sync sample", steady(30, 40, 10, 1000, 7)},
        {"sync after the first that is none", syncs},
        {"many samples over many blocks", steady(200'000, 33, 60'000, 30, 3)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        mp4::sample_table t;
        for (const sample& s : r.samples)
            ASSERT_TRUE(t.append(s.size, s.dts, s.cts, s.sync, s.new_chunk, s.offset));
        const plain want = by_arrays(r.samples);
        const plain got = by_table(t);
        EXPECT_EQ(got.sizes, want.sizes);
        EXPECT_EQ(got.dts, want.dts);
        EXPECT_EQ(got.cts, want.cts);
        EXPECT_EQ(got.sync, want.sync);
        EXPECT_EQ(got.chunks, want.chunks);
        EXPECT_EQ(t.count(), r.samples.size());
        EXPECT_EQ(t.sync_count(), want.sync.size());
        EXPECT_EQ(t.chunk_count(), want.chunks.size());
        if (!r.samples.empty()) {
            EXPECT_EQ(t.first_dts(), r.samples.front().dts);
            EXPECT_EQ(t.last_dts(), r.samples.back().dts);
            EXPECT_EQ(t.last_chunk_offset(), want.chunks.back().first);
        }
    }
}

// A few bytes a sample for footage as the export writes it, where plain
// arrays of the values take sixteen and more.
TEST(SampleTable, StaysCompact) {
    mp4::sample_table t;
    for (size_t i = 0; i < 100'000; ++i) {
        ASSERT_TRUE(t.append(300 + static_cast<uint32_t>(i % 700), static_cast<int64_t>(i) * 40, 0,
                             i % 25 == 0, i % 2 == 0, i * 700));
    }
    EXPECT_LT(t.bytes(), 100'000u * 5);
}

// The writer's stts over those tables: runs of the deltas as 32-bit
// values, so steps past 32 bits that differ become one entry.
TEST(SampleTable, SttsMergesStepsCutTo32Bits) {
    struct mem {
        std::vector<uint8_t> bytes;
        size_t pos = 0;
    } f;
    mp4_writer_io io{};
    io.write = [](void* file, const void* data, uint64_t n) {
        auto& m = *static_cast<mem*>(file);
        if (m.pos + n > m.bytes.size())
            m.bytes.resize(m.pos + n);
        std::copy_n(static_cast<const uint8_t*>(data), n, m.bytes.begin() + m.pos);
        m.pos += n;
        return 0;
    };
    io.read = [](void* file, void* buffer, uint64_t n) {
        auto& m = *static_cast<mem*>(file);
        std::copy_n(m.bytes.begin() + m.pos, n, static_cast<uint8_t*>(buffer));
        m.pos += n;
        return 0;
    };
    io.seek = [](void* file, uint64_t offset) {
        static_cast<mem*>(file)->pos = offset;
        return 0;
    };
    io.tell = [](void* file) { return static_cast<int64_t>(static_cast<mem*>(file)->pos); };
    mp4_writer* w = mp4::create(io, &f);
    ASSERT_NE(w, nullptr);
    const uint8_t config[] = {0x12, 0x10};
    const int track = mp4::add_audio_track(w, mp4_object_aac, 2, 16, 44100, config, sizeof config);
    for (const int64_t t : {int64_t{0}, int64_t{5'000'000'000}, int64_t{11'000'000'000},
                            int64_t{11'000'000'040}, int64_t{11'000'000'080}}) {
        ASSERT_EQ(mp4::write_sample(w, track, "abcd", 4, t, t, 0), 0);
    }
    ASSERT_EQ(mp4::finish(w), 0);
    const boxes::box stts = boxes::find(f.bytes, "moov/trak[0]/mdia/minf/stbl/stts");
    ASSERT_TRUE(stts.found());
    const uint8_t* p = f.bytes.data() + stts.payload();
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t i = 0; i < read_u32_be(p + 4); ++i)
        entries.emplace_back(read_u32_be(p + 8 + 8 * i), read_u32_be(p + 12 + 8 * i));
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{2, UINT32_MAX}, {3, 40}};
    EXPECT_EQ(entries, want);
}

}  // namespace
