// Test assertions on the boxes and sample tables of MP4 files.
#include "tests/support/box_walker.h"

#include <algorithm>
#include <string>

namespace boxes {

// Type differences are reported ahead of a reading error, with that error appended, since the
// first wrong box tells more about where reading went astray.
testing::AssertionResult top_level_is(const std::vector<uint8_t>& bytes,
                                      const std::vector<std::string>& types) {
    std::string error;
    const std::vector<box> top = top_level(bytes, &error);
    uint64_t sum = 0;
    // Runs to the end of the longer list, so a missing or surplus box shows up as "(none)" on one
    // side.
    for (size_t i = 0; i < top.size() || i < types.size(); ++i) {
        const std::string got = i < top.size() ? top[i].type : "(none)";
        const std::string want = i < types.size() ? types[i] : "(none)";
        if (got != want) {
            return testing::AssertionFailure()
                   << "top-level box " << i << " is " << got << ", expected " << want
                   << (error.empty() ? "" : "; " + error);
        }
        // i is within top here: past its end, got is "(none)", which is no four-character box type
        // and so has already failed the comparison.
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

// Expects sizes to be as long as offsets. An empty table passes as long as an mdat exists.
testing::AssertionResult samples_inside_mdat(const std::vector<uint8_t>& bytes,
                                             const sample_table& table) {
    const box mdat = find(bytes, "mdat");
    if (!mdat.found())
        return testing::AssertionFailure() << "no top-level mdat";
    for (size_t i = 0; i < table.offsets.size(); ++i) {
        // The offset is checked against the end first, so the unsigned subtraction cannot wrap.
        // Comparing the size with the remaining room also avoids an overflow in offset + size.
        // With a payload of [48, 148), a sample at 140 may have 8 bytes but not 9.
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

// Compares the common part first and the counts last, so a lost sample in the middle is reported
// where the tables diverge and not merely as a wrong total.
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

namespace {

// x must be a box of a and y a box of b. The equal sizes have to be established before std::equal
// runs, because it gets no end for the second range. The comparison includes the box headers.
bool same_range(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const box& x,
                const box& y) {
    return x.type == y.type && x.size == y.size &&
           std::equal(a.begin() + static_cast<std::ptrdiff_t>(x.offset),
                      a.begin() + static_cast<std::ptrdiff_t>(x.end()),
                      b.begin() + static_cast<std::ptrdiff_t>(y.offset));
}

// The path of the first box under the lists that differs, going down
// through containers; empty when none does.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             const std::vector<box>& xs, const std::vector<box>& ys,
                             const std::string& parent) {
    for (size_t i = 0; i < std::max(xs.size(), ys.size()); ++i) {
        // One side has run out of boxes. The position is appended to the parent without a slash,
        // as in "moov[0][box 2]".
        if (i >= xs.size() || i >= ys.size())
            return parent + "[box " + std::to_string(i) + "]";
        if (same_range(a, b, xs[i], ys[i]))
            continue;
        // The index counts siblings of every type, unlike the paths given to find: the first trak
        // behind an mvhd is "moov[0]/trak[1]" here.
        const std::string path =
            (parent.empty() ? "" : parent + "/") + xs[i].type + "[" + std::to_string(i) + "]";
        const std::vector<box> cx = children(a, xs[i]);
        const std::vector<box> cy = children(b, ys[i]);
        // Going deeper needs the same type and children on both sides; otherwise this box is the
        // most exact place that can be named.
        if (xs[i].type != ys[i].type || cx.empty() || cy.empty())
            return path;
        const std::string deeper = first_difference(a, b, cx, cy, path);
        // The children can all match although the parents differ, for instance in bytes that
        // belong to no child. The container itself is named then.
        return deeper.empty() ? path : deeper;
    }
    return "";
}

}  // namespace

// Paths are looked up in the input while the copy is changed. Only values are overwritten, so box
// sizes and sample offsets stay valid.
std::vector<uint8_t> without_clock_times(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out = bytes;
    std::vector<std::string> headers = {"moov/mvhd"};
    // Tracks are numbered without gaps, so the first index that is not found ends the list.
    for (int t = 0; find(bytes, "moov/trak[" + std::to_string(t) + "]").found(); ++t) {
        const std::string trak = "moov/trak[" + std::to_string(t) + "]";
        headers.push_back(trak + "/tkhd");
        headers.push_back(trak + "/mdia/mdhd");
    }
    for (const std::string& path : headers) {
        const box h = find(bytes, path);
        // The version byte is read next, so the box must at least hold its 4 bytes of version and
        // flags.
        if (!h.found() || h.size < h.header + 4)
            continue;
        const uint64_t times = bytes[h.payload()] == 1 ? 16 : 8;  // version 1: 64-bit times
        // The two times start behind version and flags: in version 0 they take payload bytes 4 to
        // 11, in version 1 bytes 4 to 19. The end is cut to the box so that a short header does
        // not spill zeros into its neighbour.
        const uint64_t end = std::min(h.payload() + 4 + times, h.end());
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(h.payload() + 4),
                  out.begin() + static_cast<std::ptrdiff_t>(end), 0);
    }
    return out;
}

testing::AssertionResult same_movie(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const std::vector<uint8_t> x = without_clock_times(a);
    const std::vector<uint8_t> y = without_clock_times(b);
    if (x == y)
        return testing::AssertionSuccess();
    const std::string path = first_difference(x, y, top_level(x), top_level(y), "");
    // Prefix test, since the path carries an index such as "mdat[2]". For a difference in mdat,
    // the sample tables of x turn the byte position into a track and sample number.
    if (path.rfind("mdat", 0) == 0) {
        for (int t = 0; find(x, "moov/trak[" + std::to_string(t) + "]").found(); ++t) {
            sample_table table;
            if (!read_sample_table(x, t, table))
                continue;
            for (size_t i = 0; i < table.offsets.size(); ++i) {
                const auto at = static_cast<std::ptrdiff_t>(table.offsets[i]);
                const auto n = static_cast<std::ptrdiff_t>(table.sizes[i]);
                // Offsets and sizes come from x's table, so they are checked against y's length
                // before y is read at the same place.
                if (table.offsets[i] + table.sizes[i] > y.size() ||
                    !std::equal(x.begin() + at, x.begin() + at + n, y.begin() + at)) {
                    return testing::AssertionFailure()
                           << "sample " << i << " of track " << t << " differs";
                }
            }
        }
    }
    // Also reached for an mdat whose differing bytes belong to no sample. An empty path means that
    // no box differs, which leaves bytes outside the boxes.
    return testing::AssertionFailure()
           << "the files differ first in " << (path.empty() ? "their length" : path);
}

}  // namespace boxes
