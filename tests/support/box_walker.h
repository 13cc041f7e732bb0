// Test assertions on MP4 files, built on the box reader
// (tools/box_reader/box_reader.h): the top-level boxes, samples inside
// mdat, a track's samples. Checks return testing::AssertionResult naming
// the first difference.
//
//     std::vector<uint8_t> bytes;
//     ASSERT_TRUE(boxes::load(path, bytes));
//     EXPECT_TRUE(boxes::top_level_is(bytes, {"ftyp", "moov", "mdat"}));
//     boxes::box stsz = boxes::find(bytes, "moov/trak[0]/mdia/minf/stbl/stsz");
//     ASSERT_TRUE(stsz.found());
//     boxes::sample_table t;
//     ASSERT_TRUE(boxes::read_sample_table(bytes, 0, t));
//     EXPECT_TRUE(boxes::samples_inside_mdat(bytes, t));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/box_reader/box_reader.h"

namespace boxes {

// The top-level boxes have exactly these types in this order, and their
// sizes add up to the file size.
testing::AssertionResult top_level_is(const std::vector<uint8_t>& bytes,
                                      const std::vector<std::string>& types);

// Every sample of the table lies inside the payload of the top-level mdat.
testing::AssertionResult samples_inside_mdat(const std::vector<uint8_t>& bytes,
                                             const sample_table& table);

// What a test expects of one sample.
struct expected_sample {
    uint64_t size = 0;
    uint64_t time = 0;  // decode time, timescale units
    bool sync = false;
};

// The table holds exactly these samples; the message names the first one
// that differs and in which field.
testing::AssertionResult samples_are(const sample_table& table,
                                     const std::vector<expected_sample>& expected);

// The bytes with the clock's times of mvhd, tkhd and mdhd set to zero.
std::vector<uint8_t> without_clock_times(const std::vector<uint8_t>& bytes);

// a and b are the same MP4 byte for byte but for the creation and
// modification times of mvhd, tkhd and mdhd (which the writer takes from
// the clock). Otherwise the message names the first box that differs, by
// its path, or in mdat the first sample whose bytes differ.
testing::AssertionResult same_movie(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace boxes
