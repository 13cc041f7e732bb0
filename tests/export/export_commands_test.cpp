// Filling the task list for the range export and export all: validation
// texts in the main window's order, the tasks made, names kept apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog/record_catalog.h"
#include "export/export_commands.h"
#include "export/task_list.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"
#include "tools/record_writer/record_writer.h"

namespace {

class export_commands : public testing::Test {
  protected:
    void SetUp() override {
        use_time_zone("CST-8");
        reset_task_list();
        clear_record_catalog();
    }
    void TearDown() override {
        reset_task_list();
        clear_record_catalog();
    }
    // A catalogue entry with these totals; no file behind it is needed.
    void catalogue(const std::string& name, uint64_t start, uint64_t end) {
        auto f = std::make_unique<file_storage>(name, "/records/" + name);
        f->total_start_pts = start;
        f->total_end_pts = end;
        record_catalog.push_back(std::move(f));
    }
};

}  // namespace

TEST_F(export_commands, range_validation_in_order) {
    struct row {
        const char* dir;
        const char* name;
        const char* sd;
        const char* st;
        const char* ed;
        const char* et;
        const char* message;
    };
    const row rows[] = {
        {"", "", "", "", "", "", "Error: out dir empty"},
        {"/out", "", "", "", "", "", "Error: out filename empty"},
        {"/out", "a.mp4", "", "09:58:16", "", "", "Error: start date invalid"},
        {"/out", "a.mp4", "20211208", "095816", "", "", "Error: start date or time invalid"},
        {"/out", "a.mp4", "2021-12-08", "", "", "", "Error: start date or time invalid"},
        {"/out", "a.mp4", "2021-12-08", "09:58:16", "", "x", "Error: end date invalid"},
        {"/out", "a.mp4", "2021-12-08", "09:58:16", "2021/12/08", "10:00:00",
         "Error: end date or time invalid"},
        // A field out of range or text after the time is named, not carried over.
        {"/out", "a.mp4", "2021-21-08", "09:58:16", "2021-12-08", "10:00:00",
         "Error: start date or time invalid: month 21"},
        {"/out", "a.mp4", "2021-12-08", "10:00:5O", "2021-12-08", "10:00:00",
         "Error: start date or time invalid: 'O' after the time"},
        {"/out", "a.mp4", "2021-12-08", "09:58:16", "2021-12-07", "34:00:05",
         "Error: end date or time invalid: hour 34"},
        {"/out", "a.mp4", "2021-12-08", "09:58:16", "2021-12-08", "09:58:16",
         "Error: start >= end, invalid"},
        {"/out", "a.mp4", "2021-12-08", "09:58:17", "2021-12-08", "09:58:16",
         "Error: start >= end, invalid"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        // A task left from an earlier command is cleared even on a message.
        add_task(std::make_unique<export_task>());
        export_tasks.current = 0;
        export_tasks.completed = true;
        EXPECT_EQ(fill_range_task(r.dir, r.name, r.sd, r.st, r.ed, r.et), r.message);
        EXPECT_EQ(task_count(), 0);
        EXPECT_EQ(export_tasks.current, -1);
        EXPECT_FALSE(export_tasks.completed);
    }
}

TEST_F(export_commands, range_task_takes_the_name_as_typed) {
    struct row {
        const char* dir;
        const char* out_path;
    };
    for (const row& r : {row{"/out", "/out/clip"}, row{"/out/", "/out/clip"}}) {
        ASSERT_EQ(fill_range_task(r.dir, "clip", "2021-12-8", "9:58:16", "2021-12-08", "10:58:16"),
                  "");
        ASSERT_EQ(task_count(), 1);
        const export_task& t = *export_tasks.tasks[0];
        EXPECT_EQ(t.start_pts, 1638928696000u);
        EXPECT_EQ(t.cur_pts, t.start_pts);
        EXPECT_EQ(t.end_pts, 1638932296000u);
        EXPECT_EQ(t.out_path, r.out_path);
        EXPECT_EQ(t.out_name, "clip");
        EXPECT_EQ(t.cur_storage, nullptr);
        EXPECT_EQ(export_tasks.current, 0);
    }
    // The whole-path form splits whole texts at their first blank.
    ASSERT_EQ(fill_range_task_at("/x/y.mp4", "2021-12-08 09:58:16", "2021-12-08 09:58:20"), "");
    EXPECT_EQ(export_tasks.tasks[0]->out_path, "/x/y.mp4");
    EXPECT_EQ(export_tasks.tasks[0]->end_pts - export_tasks.tasks[0]->start_pts, 4000u);
    EXPECT_EQ(fill_range_task_at("/x/y.mp4", "2021-12-08", "2021-12-08 09:58:20"),
              "Error: start date or time invalid");
}

TEST_F(export_commands, export_all_over_the_catalogue) {
    catalogue("a.bin", 1638928696123, 1638928700000);
    catalogue("zero_start.bin", 0, 1638928700000);
    catalogue("b.bin", 1638928696123, 1638928699000);  // same millisecond as a.bin
    catalogue("unchecked.bin", 1638928800000, 1638928900000);
    catalogue("zero_end.bin", 1638928800000, 0);
    catalogue("c.bin", 1638928696123, 1638928698000);
    catalogue("d.bin", 1638928696007, 1638928698000);  // past the end of checked

    ASSERT_EQ(fill_export_all_tasks("/out", {true, true, true, false, true, true}), "");
    struct want {
        uint64_t start;
        uint64_t end;
        const char* name;
    };
    const want w[] = {
        {1638928696123, 1638928700000, "20211208_095816_123.mp4"},
        {1638928696123, 1638928699000, "20211208_095816_123_2.mp4"},
        {1638928696123, 1638928698000, "20211208_095816_123_3.mp4"},
        {1638928696007, 1638928698000, "20211208_095816_007.mp4"},
    };
    ASSERT_EQ(task_count(), 4);
    for (int i = 0; i < 4; ++i) {
        const export_task& t = *export_tasks.tasks[static_cast<std::size_t>(i)];
        SCOPED_TRACE(w[i].name);
        EXPECT_EQ(t.start_pts, w[i].start);
        EXPECT_EQ(t.cur_pts, w[i].start);
        EXPECT_EQ(t.end_pts, w[i].end);
        EXPECT_EQ(t.out_name, w[i].name);
        EXPECT_EQ(t.out_path, std::string("/out/") + w[i].name);
    }
    EXPECT_EQ(export_tasks.current, 0);

    EXPECT_EQ(fill_export_all_tasks("/out", std::vector<bool>(7, false)), "");
    EXPECT_EQ(task_count(), 0);
    EXPECT_EQ(export_tasks.current, -1);
    EXPECT_EQ(fill_export_all_tasks("", {}), "Error: out dir empty");
    EXPECT_EQ(task_count(), 0);
}

// The free-name rule: a name that an earlier job of the run has, or that
// `taken` finds taken, gets the next number; the first taken name that a
// job found is its note (a name of the run's own is none).
TEST_F(export_commands, export_all_never_takes_a_taken_name) {
    catalogue("a.bin", 1638928696123, 1638928700000);
    catalogue("b.bin", 1638928696123, 1638928699000);  // same millisecond as a.bin
    catalogue("c.bin", 1638928800000, 1638928900000);
    struct row {
        const char* name;
        std::set<std::string> taken;  // names that something has in /out
        const char* names[3];
        const char* taken_names[3];
    };
    const std::string a = "20211208_095816_123";
    const row rows[] = {
        {"nothing there", {}, {"_123.mp4", "_123_2.mp4", "_000.mp4"}, {"", "", ""}},
        {"the first name",
         {a + ".mp4"},
         {"_123_2.mp4", "_123_3.mp4", "_000.mp4"},
         {"_123.mp4", "_123.mp4", ""}},
        {"the second job's name",
         {a + "_2.mp4"},
         {"_123.mp4", "_123_3.mp4", "_000.mp4"},
         {"", "_123_2.mp4", ""}},
        {"an evidence name of the first",
         {a + ".mp4.json"},
         {"_123_2.mp4", "_123_3.mp4", "_000.mp4"},
         {"_123.mp4.json", "_123.mp4.json", ""}},
        {"the first three",
         {a + ".mp4", a + "_2.mp4", a + "_3.mp4"},
         {"_123_4.mp4", "_123_5.mp4", "_000.mp4"},
         {"_123.mp4", "_123.mp4", ""}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto taken = [&r](const std::filesystem::path& out) {
            for (const char* beside : {"", ".json"}) {
                const std::filesystem::path p = out.string() + beside;
                if (r.taken.count(p.filename().string()))
                    return p;
            }
            return std::filesystem::path();
        };
        ASSERT_EQ(fill_export_all_tasks("/out", {}, taken), "");
        ASSERT_EQ(task_count(), 3);
        for (std::size_t i = 0; i < 3; ++i) {
            const export_task& t = *export_tasks.tasks[i];
            const std::string stem = i < 2 ? "20211208_095816" : "20211208_100000";
            EXPECT_EQ(t.out_name, stem + r.names[i]);
            EXPECT_EQ(t.taken_name, *r.taken_names[i] ? stem + r.taken_names[i] : "");
        }
    }
    // By default, what the directory holds.
    const std::filesystem::path dir = fresh_test_dir("rec2mp4_free_names_");
    std::ofstream(dir / (a + ".mp4")) << "camera 1";
    ASSERT_EQ(fill_export_all_tasks(dir, {}), "");
    EXPECT_EQ(export_tasks.tasks[0]->out_name, a + "_2.mp4");
    EXPECT_EQ(export_tasks.tasks[1]->out_name, a + "_3.mp4");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(numbered_file_name, goes_before_the_extension) {
    EXPECT_EQ(numbered_file_name("20211208_095816_123.mp4", 2), "20211208_095816_123_2.mp4");
    EXPECT_EQ(numbered_file_name("clip", 3), "clip_3");
}

// An output path that leads to a record file of the last load (kept in the
// catalogue or left out as damaged), by its own name or through a link, or
// to a file of another directory that starts with a valid record header,
// is refused and the list stays empty; other paths are taken, even when a
// file stands there (the callers ask or refuse then).
TEST_F(export_commands, outputs_that_lead_to_record_files_are_refused) {
    namespace fs = std::filesystem;
    const fs::path dir = fresh_test_dir("rec2mp4_commands_");
    rec_file_spec spec;
    spec.gops.push_back(rec_gop{});
    spec.gops.back().pts = 1638928696000;
    spec.gops.back().duration = 999;
    ASSERT_TRUE(write_record_file(dir / "rec.bin", spec));
    rec_file_spec damaged = spec;
    damaged.header_ver = 7;
    ASSERT_TRUE(write_record_file(dir / "damaged.bin", damaged));
    ASSERT_TRUE(write_record_file(dir / "elsewhere.bin", spec));  // not in this load
    load_record_catalog({"rec.bin", "damaged.bin"}, {dir / "rec.bin", dir / "damaged.bin"},
                        nullptr);
    ASSERT_EQ(record_catalog.size(), 1u);
    // A symbolic link where the system makes them for anyone, a hard link
    // on Windows.
    const auto link_to = [](const fs::path& target, const fs::path& link) {
#ifdef _WIN32
        fs::create_hard_link(target, link);
#else
        fs::create_symlink(target, link);
#endif
    };
    link_to(dir / "rec.bin", dir / "link.mp4");
    fs::create_hard_link(dir / "rec.bin", dir / "hard.mp4");
    std::ofstream(dir / "old.mp4") << "old";

    const std::string refused = "Error: out file is a record file";
    struct row {
        const char* name;
        std::string message;
    };
    const row rows[] = {
        {"rec.bin", refused},       {"link.mp4", refused}, {"hard.mp4", refused},
        {"damaged.bin", refused},   {"new.mp4", ""},       {"old.mp4", ""},
        {"elsewhere.bin", refused},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fill_range_task(dir, r.name, "2021-12-08", "09:58:16", "2021-12-08", "09:58:17"),
                  r.message);
        EXPECT_EQ(task_count(), r.message.empty() ? 1 : 0);
        EXPECT_EQ(fill_range_task_at(dir / r.name, "2021-12-08 09:58:16", "2021-12-08 09:58:17"),
                  r.message);
        EXPECT_EQ(task_count(), r.message.empty() ? 1 : 0);
    }
    // A directory at the window's name cannot be replaced, so the window
    // refuses it rather than asking (the command line refuses it earlier).
    for (const char* name : {"folder.mp4", "folder.mp4/", "."}) {
        SCOPED_TRACE(name);
        fs::create_directories(dir / "folder.mp4");
        EXPECT_EQ(
            fill_range_task(dir, name, "2021-12-08", "09:58:16", "2021-12-08", "09:58:17"),
            "Error: out file is a directory: " + platform::path_text(join_out_path(dir, name)));
        EXPECT_EQ(task_count(), 0);
    }
    // Export all names its output after the file's start: a link there.
    fs::create_directories(dir / "out");
    EXPECT_EQ(fill_export_all_tasks(dir / "out", {}), "");
    EXPECT_EQ(task_count(), 1);
    link_to(dir / "rec.bin", dir / "out" / "20211208_095816_000.mp4");
    EXPECT_EQ(fill_export_all_tasks(dir / "out", {}), refused);
    EXPECT_EQ(task_count(), 0);
    EXPECT_EQ(export_tasks.current, -1);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
