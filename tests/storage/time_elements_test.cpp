// add_time_element: how a stream's GOPs become contiguous recorded ranges.
#include "storage_fixture.h"

// Found by argument lookup, so next to time_element in the global namespace.
static bool operator==(const time_element& a, const time_element& b) {
    // Compares these four fields and nothing else; EXPECT_EQ on whole element lists relies on it.
    return a.start == b.start && a.end == b.end && a.tag == b.tag && a.flags == b.flags;
}

// Lets the test framework print elements when a list comparison fails. The cast matters because a
// byte-sized flags value would otherwise be streamed as a character.
static std::ostream& operator<<(std::ostream& os, const time_element& e) {
    return os << "{" << e.start << ", " << e.end << ", tag " << e.tag << ", flags "
              << static_cast<int>(e.flags) << "}";
}

namespace {

// Arguments of one add_time_element call. stream_id picks the list in fs.time_elements, and the
// other fields are passed on in this order. A GOP covers pts to pts + duration, so 1000 with 900
// ends at 1900.
struct gop_in {
    uint16_t stream_id;
    uint64_t pts;
    uint16_t duration;
    uint32_t tag;
    uint8_t flags;
};

// The path in the text must match the second constructor argument of file_storage in the test that
// uses it.
const std::string refusal_prefix = "file_storage add_time_element, file_path[x/a.bin] ";

}  // namespace

// Each row runs on its own file_storage and log, so a start left pending by one row cannot leak
// into the next.
TEST(TimeElements, FoldsGopsIntoRanges) {
    struct row {
        const char* name;
        std::vector<gop_in> gops;
        int refused;  // index of the GOP that is refused, -1 for none
        // Expected list of stream 257 only. The row that also feeds stream 258 checks that stream
        // through the log alone.
        std::vector<time_element> elements_257;
        // Whole expected log, compared for equality, so an additional message fails the row. The
        // messages carry no line breaks and are simply joined.
        std::string log;
    };
    // The rows pin the boundary at the last end: after [1000, 1900], pts 1900 is refused while
    // 1901 with duration 50 extends the range to 1951. In the flags, 0x10 marks an invalid GOP and
    // 0x04 the start of an element. Extending takes over just bit 0x02: 0x01 followed by 0x0A
    // gives 0x03.
    const row rows[] = {
        {"a gap does not split",
         {{257, 1000, 900, 0, 0}, {257, 5000, 900, 0, 0}},
         -1,
         {{1000, 5900, 0, 0}},
         "file_storage add_time_element, first [1000, 1900]"},
        {"a GOP at the last end is refused",
         {{257, 1000, 900, 0, 0}, {257, 1900, 900, 0, 0}},
         1,
         {{1000, 1900, 0, 0}},
         "file_storage add_time_element, first [1000, 1900]" + refusal_prefix +
             "pts[1900] <= last_end[1900] range[0, 0] is_recover[0]"},
        {"one past the last end extends",
         {{257, 1000, 900, 0, 0}, {257, 1901, 50, 0, 0}},
         -1,
         {{1000, 1951, 0, 0}},
         "file_storage add_time_element, first [1000, 1900]"},
        {"an invalid first GOP forces a start",
         {{257, 1000, 900, 0, 0x10}, {257, 2000, 900, 3, 0}},
         -1,
         {{2000, 2900, 3, 0x04}},
         "file_storage add_time_element, found invalid pts[1000, 900]"
         "file_storage add_time_element, force make start"
         "file_storage add_time_element, first [2000, 2900]"},
        {"valid, invalid, valid",
         {{257, 1000, 900, 0, 0}, {257, 2000, 900, 0, 0x10}, {257, 3000, 900, 0, 0}},
         -1,
         {{1000, 1900, 0, 0}, {3000, 3900, 0, 0x04}},
         "file_storage add_time_element, first [1000, 1900]"
         "file_storage add_time_element, found invalid 2"
         "file_storage add_time_element, force make start 3"},
        {"the start bit begins an element silently",
         {{257, 1000, 900, 0, 0}, {257, 1901, 900, 0, 0x04}},
         -1,
         {{1000, 1900, 0, 0}, {1901, 2801, 0, 0x04}},
         "file_storage add_time_element, first [1000, 1900]"},
        {"an invalid GOP of another stream forces a start",
         {{257, 1000, 900, 0, 0}, {258, 1200, 100, 0, 0x10}, {257, 3000, 900, 0, 0}},
         -1,
         {{1000, 1900, 0, 0}, {3000, 3900, 0, 0x04}},
         "file_storage add_time_element, first [1000, 1900]"
         "file_storage add_time_element, found invalid pts[1200, 100]"
         "file_storage add_time_element, force make start 3"},
        {"tag 0 keeps the tag, tag 7 replaces it",
         {{257, 1000, 900, 5, 0}, {257, 2000, 900, 0, 0}, {257, 3000, 900, 7, 0}},
         -1,
         {{1000, 3900, 7, 0}},
         "file_storage add_time_element, first [1000, 1900]"},
        {"extending adds 0x02 only",
         {{257, 1000, 900, 0, 0x01}, {257, 2000, 900, 0, 0x0A}},
         -1,
         {{1000, 2900, 0, 0x03}},
         "file_storage add_time_element, first [1000, 1900]"},
        {"an invalid GOP out of order is refused, not skipped",
         {{257, 1000, 900, 0, 0}, {257, 1500, 900, 0, 0x10}, {257, 3000, 900, 0, 0}},
         1,
         {{1000, 1900, 0, 0}},
         "file_storage add_time_element, first [1000, 1900]" + refusal_prefix +
             "pts[1500] <= last_end[1900] range[0, 0] is_recover[0]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        file_storage fs("a.bin", "x/a.bin");
        // Declared after fs and therefore destroyed before it: whatever fs logs during its own
        // destruction goes to discard_log.
        log_capture log(discard_log);
        int refused = -1;
        // Feeding stops at the first refusal, so GOPs behind the refused one have no effect on the
        // expected elements.
        for (size_t i = 0; i < r.gops.size() && refused < 0; ++i) {
            const gop_in& g = r.gops[i];
            if (!fs.add_time_element(fs.time_elements[g.stream_id], g.pts, g.duration, g.tag,
                                     g.flags, 0)) {
                refused = static_cast<int>(i);
            }
        }
        // Expectations rather than assertions, so one bad row still reports all three results and
        // the remaining rows run.
        EXPECT_EQ(refused, r.refused);
        EXPECT_EQ(fs.time_elements[257], r.elements_257);
        EXPECT_EQ(log.text, r.log);
    }
}

TEST(TimeElements, RefusalKeepsPendingForcedStart) {
    file_storage fs("a.bin", "x/a.bin");
    // Set by hand because the refusal message prints them as range[1000, 1900]; the table rows
    // leave them alone and see range[0, 0].
    fs.total_start_pts = 1000;
    fs.total_end_pts = 1900;
    auto& list = fs.time_elements[257];
    log_capture log(discard_log);
    ASSERT_TRUE(fs.add_time_element(list, 1000, 900, 0, 0, 1));
    // An invalid GOP is accepted without adding an element. It leaves force_start set, and the
    // last end stays 1900 instead of moving to 2010.
    ASSERT_TRUE(fs.add_time_element(list, 2000, 10, 0, 0x10, 1));
    // 1800 lies before the last end of 1900, so the call is refused and must not use up the
    // pending start.
    EXPECT_FALSE(fs.add_time_element(list, 1800, 10, 0, 0, 1));
    EXPECT_TRUE(fs.force_start);
    EXPECT_TRUE(log.has("pts[1800] <= last_end[1900] range[1000, 1900] is_recover[1]"));
    // The next accepted GOP consumes the pending start and opens a second element with flag 0x04.
    ASSERT_TRUE(fs.add_time_element(list, 2500, 10, 0, 0, 1));
    EXPECT_FALSE(fs.force_start);
    // Must hold before list[1] is read.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].flags, 0x04);
}
