// The main window's logic without a window: a directory load has the
// window drawn with its rows from the first row on and once at its end.
#include "ui/main_window_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_dir.h"
#include "tools/record_writer/record_writer.h"

namespace {

class drawing_view : public record_dir_view {
  public:
    std::vector<std::string> calls;
    void clear_rows() override { calls.push_back("clear"); }
    void add_row(const catalog_row& row) override { calls.push_back("row " + row.file_name); }
    void clear_control(int) override {}
    void show_rows_so_far() override { calls.push_back("show"); }
};

TEST(MainWindowLogic, RowsAreShownAsTheyCome) {
    const auto dir = fresh_test_dir("rec2mp4_rows_");
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        rec_file_spec spec;
        rec_gop g;
        g.pts = 1700000000000;
        g.duration = 999;
        g.frames.push_back({g.pts, 1, {0, 0, 0, 1, 0x65, 0x88}});
        spec.gops.push_back(g);
        ASSERT_TRUE(write_record_file(dir / name, spec));
    }
    drawing_view view;
    open_record_dir(dir, &view);
    ASSERT_GE(view.calls.size(), 6u);
    EXPECT_EQ(view.calls[0], "clear");
    EXPECT_EQ(view.calls[1], "row a.bin");
    EXPECT_EQ(view.calls[2], "show") << "drawn from the first row on";
    EXPECT_EQ(view.calls.back(), "show") << "and at the end";
    // Between those, a drawing only ever follows a row it shows.
    std::vector<std::string> rows;
    for (size_t i = 1; i < view.calls.size(); ++i) {
        if (view.calls[i] != "show") {
            rows.push_back(view.calls[i]);
        } else if (i + 1 < view.calls.size()) {
            EXPECT_EQ(view.calls[i - 1].rfind("row ", 0), 0u) << i;
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"row a.bin", "row b.bin", "row c.bin"}));
    release_application_state();
}

}  // namespace
