// Test assertions on the boxes and sample tables of MP4 files.
#include "tests/support/box_walker.h"

#include <string>

namespace boxes {

testing::AssertionResult top_level_is(const std::vector<uint8_t>& bytes,
                                      const std::vector<std::string>& types) {
    std::string error;
    const std::vector<box> top = top_level(bytes, &error);
    uint64_t sum = 0;
    for (size_t i = 0; i < top.size() || i < types.size(); ++i) {
        const std::string got = i < top.size() ? top[i].type : "(none)";
        const std::string want = i < types.size() ? types[i] : "(none)";
        if (got != want) {
            return testing::AssertionFailure()
                   << "top-level box " << i << " is " << got << ", expected " << want
                   << (error.empty() ? "" : "; " + error);
        }
        sum += top[i].size;
    }
    if (!error.empty())
        return testing::AssertionFailure() << error;
    if (sum != bytes.size()) {
        return testing::AssertionFailure()
               << "top-level sizes add up to " << sum << ", file has " << bytes.size() << " bytes";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult samples_inside_mdat(const std::vector<uint8_t>& bytes,
                                             const sample_table& table) {
    const box mdat = find(bytes, "mdat");
    if (!mdat.found())
        return testing::AssertionFailure() << "no top-level mdat";
    for (size_t i = 0; i < table.offsets.size(); ++i) {
        if (table.offsets[i] < mdat.payload() || table.offsets[i] > mdat.end() ||
            table.sizes[i] > mdat.end() - table.offsets[i]) {
            return testing::AssertionFailure()
                   << "sample " << i << " at " << table.offsets[i] << " size " << table.sizes[i]
                   << " lies outside mdat's payload [" << mdat.payload() << ", " << mdat.end()
                   << ")";
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult samples_are(const sample_table& table,
                                     const std::vector<expected_sample>& expected) {
    for (size_t i = 0; i < table.sizes.size() && i < expected.size(); ++i) {
        if (table.sizes[i] != expected[i].size) {
            return testing::AssertionFailure() << "sample " << i << " has size " << table.sizes[i]
                                               << ", expected " << expected[i].size;
        }
        if (table.times[i] != expected[i].time) {
            return testing::AssertionFailure() << "sample " << i << " has time " << table.times[i]
                                               << ", expected " << expected[i].time;
        }
        if (table.is_sync(i) != expected[i].sync) {
            return testing::AssertionFailure()
                   << "sample " << i << " is " << (table.is_sync(i) ? "" : "not ")
                   << "a sync sample, expected the opposite";
        }
    }
    if (table.sizes.size() != expected.size()) {
        return testing::AssertionFailure()
               << "table has " << table.sizes.size() << " samples, expected " << expected.size();
    }
    return testing::AssertionSuccess();
}

}  // namespace boxes
