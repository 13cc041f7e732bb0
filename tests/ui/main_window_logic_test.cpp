// The main window's logic without a window: a directory load has the
// window drawn with its rows from the first row on and once at its end;
// the question before a file is replaced, also when another command runs
// while it is open.
#include "ui/main_window_logic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/platform.h"
#include "export/task_list.h"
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

// The answer to "out file exists: PATH, sure to replace?" counts only for
// the list it was asked about: a shell whose question leaves the window
// usable may run another command under it, and that command's list is
// neither given leave to replace nor opened a second time.
TEST(MainWindowLogic, TheReplaceQuestionAnswersForItsOwnList) {
    const auto dir = fresh_test_dir("rec2mp4_replace_");
    const std::string out = platform::path_text(dir);
    std::ofstream(dir / "taken.mp4") << "an older file";
    const range_edits taken{"taken.mp4", "2021-12-08", "10:00:00", "2021-12-08", "10:00:10"};
    const range_edits other{"other.mp4", "2021-12-08", "10:00:00", "2021-12-08", "10:00:10"};
    struct row {
        const char* name;
        bool answer;
        std::function<void()> meanwhile;  // run while the question is open
        bool opens;
        int tasks_after;
        bool overwrite;  // of the task left in the list
        std::string out_name;
    };
    const row rows[] = {
        {"yes replaces", true, nullptr, true, 1, true, "taken.mp4"},
        {"no returns to the main window", false, nullptr, false, 0, false, ""},
        {"another export, then yes", true, [&] { ASSERT_EQ(run_range_export(out, other), ""); },
         false, 1, false, "other.mp4"},
        {"the same export again, then yes", true,
         [&] { ASSERT_EQ(run_range_export(out, taken), ""); }, false, 1, false, "taken.mp4"},
        {"a directory load, then yes", true, [&] { open_record_dir(dir / "none", nullptr); }, false,
         0, false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(run_range_export(out, taken), "");
        std::vector<std::string> questions;
        const bool opens = confirm_replace([&](const std::string& question) {
            questions.push_back(question);
            if (r.meanwhile)
                r.meanwhile();
            return r.answer;
        });
        EXPECT_EQ(questions, std::vector<std::string>{
                                 replace_question_of(platform::path_text(dir / "taken.mp4"))});
        EXPECT_EQ(opens, r.opens);
        ASSERT_EQ(task_count(), r.tasks_after);
        if (r.tasks_after == 1) {
            EXPECT_EQ(export_tasks.tasks[0]->out_name, r.out_name);
            EXPECT_EQ(export_tasks.tasks[0]->overwrite, r.overwrite);
        }
        std::ifstream in(dir / "taken.mp4");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older file");
        release_application_state();
    }
}

}  // namespace
