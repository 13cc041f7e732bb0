// The ADTS program_config_element: copied out of the first raw data block,
// or refused when it cannot be read whole.
#include "codec/adts.h"

#include <gtest/gtest.h>

#include "tests/support/bitstream_builder.h"

namespace {

// A PCE with one front channel pair and a comment; `stream` adds the
// 3-bit element id and aligns as in a raw data block, else aligns as in an
// AudioSpecificConfig.
bit_builder pce_bits(bool stream, const bytes& comment, int fronts = 1) {
    bit_builder b;
    if (stream)
        b.put(5, 3);
    b.put(0, 4);  // element_instance_tag
    b.put(1, 2);  // object_type LC
    b.put(4, 4);  // sampling_frequency_index
    b.put(static_cast<uint64_t>(fronts), 4);
    b.put(0, 4 + 4 + 2 + 3 + 4);  // side, back, lfe, assoc, cc
    b.put(0, 1);                  // mono_mixdown_present
    b.put(1, 1);                  // stereo_mixdown_present
    b.put(2, 4);
    b.put(0, 1);  // matrix_mixdown_idx_present
    for (int i = 0; i < fronts; ++i)
        b.put(0x10 | i, 5);  // is_cpe, tag
    b.align();
    b.put(comment.size(), 8);
    for (uint8_t c : comment)
        b.put(c, 8);
    return b;
}

TEST(ReadAdtsPce, CopiesLeadingPceByteAligned) {
    const bytes comment = {'h', 'i'};
    bytes expected = pce_bits(false, comment).out;
    for (bool crc : {false, true}) {
        bit_builder block = pce_bits(true, comment);
        block.put(0x7, 3);  // ID_END after the PCE
        block.align();
        bytes frame = adts_with_block(block.out, 0, crc);
        aac_config cfg = {};
        EXPECT_EQ(read_adts_pce(frame.data(), static_cast<uint32_t>(frame.size()), cfg), 0);
        ASSERT_EQ(cfg.pce_len, static_cast<int32_t>(expected.size())) << crc;
        EXPECT_EQ(bytes(cfg.pce, cfg.pce + cfg.pce_len), expected) << crc;
    }
}

TEST(ReadAdtsPce, LeavesConfigWithoutAUsablePce) {
    bit_builder cpe;
    cpe.put(1, 3);  // ID_CPE
    cpe.put(0, 29);
    bytes long_comment(70, 'x');
    bytes full = adts_with_block(pce_bits(true, {'a', 'b', 'c', 'd'}).out, 0);
    // A PCE that cannot be read whole is refused (-1): no configuration
    // could describe the channels; without one the block is left alone (0).
    struct row {
        const char* what;
        bytes frame;
        int rc;
    } rows[] = {
        {"first element not a PCE", adts_with_block(cpe.out, 0), 0},
        {"PCE over 64 bytes", adts_with_block(pce_bits(true, long_comment).out, 0), -1},
        {"PCE running past the frame", bytes(full.begin(), full.end() - 2), -1},
        {"PCE id alone", adts_with_block({0xA0}, 0), -1},
        {"header only", bytes(full.begin(), full.begin() + 7), 0},
        {"shorter than a header", bytes(full.begin(), full.begin() + 5), 0},
    };
    for (const auto& r : rows) {
        aac_config cfg = {};
        cfg.pce[0] = 0xEE;
        cfg.pce_len = 0;
        EXPECT_EQ(read_adts_pce(r.frame.data(), static_cast<uint32_t>(r.frame.size()), cfg), r.rc)
            << r.what;
        EXPECT_EQ(cfg.pce_len, 0) << r.what;
        EXPECT_EQ(cfg.pce[0], 0xEE) << r.what;
    }
}

}  // namespace
