// The directory scan's filter and prefix, and catalogue loads: rows in
// catalogue order, files that fail left out, reloads, closed files.
#include "catalog/record_catalog.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"
#include "tools/record_writer/record_writer.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temp directory, removed afterwards.
class temp_dir {
  public:
    temp_dir() : path(make_unique_dir("catalog_test_")) {}
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path path;
};

// A stream-257 recording of `gops` GOPs, one a second from start_pts.
rec_file_spec recording(uint64_t start_pts, int gops, rec_index index = rec_index::stored) {
    rec_file_spec spec;
    spec.index = index;
    for (int i = 0; i < gops; ++i) {
        rec_gop g;
        g.pts = start_pts + 1000ULL * static_cast<uint64_t>(i);
        g.duration = 999;  // the next GOP must start after the end
        g.frames = {{g.pts, 1, {0, 0, 0, 1, 0x65, 0x88}}};
        spec.gops.push_back(g);
    }
    return spec;
}

void write(const fs::path& path, const rec_file_spec& spec) {
    ASSERT_TRUE(write_record_file(path, spec)) << path;
}

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Records every call of the catalogue, in order.
class recording_view : public catalog_view {
  public:
    void clear_rows() override {
        calls.push_back("clear");
        rows.clear();
    }
    void add_row(const catalog_row& row) override {
        calls.push_back("row " + row.file_name);
        rows.push_back(row);
    }
    void leave_out(const left_out_file& file) override {
        calls.push_back("left out " + file.file_name + ": " + file.reason);
    }
    std::vector<std::string> calls;
    std::vector<catalog_row> rows;
};

// dir, one separator, name: the scan's own way of joining them.
fs::path::string_type joined(const fs::path& dir, const std::string& name) {
    return dir.native() + fs::path::preferred_separator + platform::text_path(name).native();
}

class RecordCatalog : public ::testing::Test {
  protected:
    void SetUp() override {
        use_time_zone("CST-8");
        set_log_sink(discard_log, nullptr);
        ASSERT_FALSE(dir.path.empty());
    }
    void TearDown() override {
        clear_record_catalog();
        set_log_sink(nullptr, nullptr);
    }
    void scan(const fs::path& d) {
        names.clear();
        paths.clear();
        scan_record_dir(d, names, paths);
    }
    temp_dir dir;
    std::vector<std::string> names;
    std::vector<fs::path> paths;
};

TEST_F(RecordCatalog, ScanKeepsRegularFilesEndingInLowerCaseBin) {
    const fs::path& d = dir.path;
    for (const char* name :
         {"a.bin", "clip.BIN", ".bin", "note.txt", "x.bin.txt", "b.bIn", "zz.bin"}) {
        touch(d / name);
    }
    fs::create_directory(d / "old.bin");
    touch(d / "old.bin" / "inner.bin");  // one level only
    std::vector<std::string> kept = {"a.bin", "zz.bin"};
#ifndef _WIN32
    fs::create_symlink(d / "a.bin", d / "link.bin");        // followed: a regular file
    fs::create_symlink(d / "missing", d / "dangling.bin");  // leads nowhere
    fs::create_directory_symlink(d / "old.bin", d / "dirlink.bin");
    ASSERT_EQ(mkfifo((d / "pipe.bin").c_str(), 0600), 0);  // opening it would block
    kept.insert(kept.begin() + 1, "link.bin");
#endif

    std::vector<left_out_file> left_out;
    scan_record_dir(d, names, paths, &left_out);
    EXPECT_EQ(names, kept);
    ASSERT_EQ(paths.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(paths[i].native(), joined(d, names[i]));
    }
    // The *.bin entries that are not files are named; other names are not
    // record files at all.
    std::vector<std::string> not_files;
    for (const left_out_file& f : left_out) {
        EXPECT_EQ(f.reason, "not a regular file");
        not_files.push_back(f.file_name);
    }
    std::sort(not_files.begin(), not_files.end());
#ifdef _WIN32
    EXPECT_EQ(not_files, (std::vector<std::string>{"old.bin"}));
#else
    EXPECT_EQ(not_files,
              (std::vector<std::string>{"dangling.bin", "dirlink.bin", "old.bin", "pipe.bin"}));
#endif
}

// Listings of ext4 and tmpfs come in hash or creation order; the scan
// orders the names by their bytes: upper case before lower case, a byte
// above 0x7f after every ASCII name, a prefix before its extensions.
TEST_F(RecordCatalog, ScanReturnsNamesInByteOrder) {
    const std::vector<std::string> sorted = {"B.bin",        "a.bin",        "h264_000.bin",
                                             "h264_001.bin", "h264_002.bin", "h265_000.bin",
                                             "h265_001.bin", "h265_010.bin", "h265_1.bin",
                                             "z.bin",        "z.bin.bin",    "\xc3\xa9.bin"};
    for (const std::size_t i : {5, 11, 2, 9, 0, 7, 3, 10, 1, 6, 4, 8}) {
        touch(dir.path / platform::text_path(sorted[i]));
    }
    scan(dir.path);
    EXPECT_EQ(names, sorted);
    ASSERT_EQ(paths.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(platform::path_text(paths[i].filename()), sorted[i]);
    }
}

#ifdef _WIN32
// The attribute word decides: a directory stays out whatever else it is
// marked with among read-only, hidden, system and archive; hidden, system
// and read-only files are listed.
TEST_F(RecordCatalog, ScanJudgesWindowsAttributes) {
    const fs::path& d = dir.path;
    const struct {
        const char* name;
        bool directory;
        DWORD attributes;
        bool kept;
    } rows[] = {
        {"hidden.bin", false, FILE_ATTRIBUTE_HIDDEN, true},
        {"hiddendir.bin", true, FILE_ATTRIBUTE_HIDDEN, false},
        {"readonly.bin", false, FILE_ATTRIBUTE_READONLY, true},
        {"sysdir.bin", true, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, false},
        {"system.bin", false, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, true},
    };
    std::vector<std::string> kept;
    for (const auto& row : rows) {
        const fs::path p = d / row.name;
        if (row.directory) {
            fs::create_directory(p);
        } else {
            touch(p);
        }
        ASSERT_TRUE(SetFileAttributesW(p.c_str(), row.attributes)) << row.name;
        if (row.kept)
            kept.push_back(row.name);
    }
    scan(d);
    EXPECT_EQ(names, kept);  // in byte order
    for (const auto& row : rows)
        SetFileAttributesW((d / row.name).c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

TEST_F(RecordCatalog, ScanPrefixGetsOneSeparator) {
    touch(dir.path / "a.bin");
    scan(dir.path.native() + fs::path::preferred_separator);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].native(), joined(dir.path, "a.bin"));
}

TEST_F(RecordCatalog, ScanAppendsAndLeavesListsAloneForMissingDir) {
    names = {"keep"};
    paths = {"keep"};
    scan_record_dir(dir.path / "missing", names, paths);
    scan_record_dir(dir.path / "missing" / "", names, paths);
    touch(dir.path / "plain");
    scan_record_dir(dir.path / "plain", names, paths);  // a file, not a directory
    EXPECT_EQ(names, std::vector<std::string>{"keep"});
    EXPECT_EQ(paths.size(), 1u);

    touch(dir.path / "a.bin");
    scan_record_dir(dir.path, names, paths);
    EXPECT_EQ(names, (std::vector<std::string>{"keep", "a.bin"}));
}

// A file whose header does not verify, and one without any index, between
// good ones: row i stays entry i.
// The scan of one entry: what the directory's scan would take of it, and
// nothing for a name the directory's listing does not hold as it is.
TEST_F(RecordCatalog, ScanOfOneEntry) {
    const fs::path d = dir.path;
    std::ofstream(d / "a.bin") << "x";
    std::ofstream(d / "a.txt") << "x";
    fs::create_directory(d / "dir.bin");
    fs::create_directory(d / "inner");
    std::ofstream(d / "inner" / "b.bin") << "x";
    struct row {
        std::string name;
        std::vector<std::string> names;
        std::vector<std::string> left_out;
    } rows[] = {
        {"a.bin", {"a.bin"}, {}},
        {"dir.bin", {}, {"dir.bin"}},
        {"a.txt", {}, {}},
        {"missing.bin", {}, {}},
        {"inner/b.bin", {}, {}},
        {"A.bin", {}, {}},  // names are compared as they are, whatever the file system's case
        {"", {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> found;
        std::vector<fs::path> found_paths;
        std::vector<left_out_file> left_out;
        scan_record_file(d, r.name, found, found_paths, &left_out);
        EXPECT_EQ(found, r.names);
        ASSERT_EQ(found_paths.size(), found.size());
        if (!found_paths.empty()) {
            EXPECT_TRUE(fs::equivalent(found_paths[0], d / r.name));
        }
        std::vector<std::string> left;
        for (const left_out_file& f : left_out)
            left.push_back(f.file_name);
        EXPECT_EQ(left, r.left_out);
    }
}

TEST_F(RecordCatalog, LoadKeepsFilesThatLoadInScanOrder) {
    const uint64_t t0 = 1638928696123ULL;  // 2021-12-08 09:58:16.123 in CST-8
    write(dir.path / "first.bin", recording(t0, 3));
    rec_file_spec bad = recording(t0, 3);
    bad.flag = 1;
    write(dir.path / "bad.bin", bad);
    write(dir.path / "scanned.bin", recording(t0 + 120000, 2, rec_index::none));
    touch(dir.path / "short.bin");  // shorter than a header
    write(dir.path / "last.bin", recording(t0 + 200000, 1));

    scan(dir.path);
    recording_view view;
    load_record_catalog(names, paths, &view);

    std::vector<std::string> expected;
    std::vector<std::string> left_out;
    for (const std::string& n : names) {
        if (n != "bad.bin" && n != "short.bin")
            expected.push_back(n);
    }
    for (const std::string& call : view.calls) {
        if (call.rfind("left out ", 0) == 0)
            left_out.push_back(call);
    }
    std::sort(left_out.begin(), left_out.end());
    EXPECT_EQ(left_out, (std::vector<std::string>{"left out bad.bin: header invalid (flag 1)",
                                                  "left out short.bin: header cut short (1 of 512 "
                                                  "bytes)"}));
    ASSERT_EQ(record_catalog.size(), 3u);
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(view.calls.front(), "clear");
    for (std::size_t i = 0; i < record_catalog.size(); ++i) {
        SCOPED_TRACE(i);
        const file_storage& s = *record_catalog[i];
        EXPECT_EQ(s.file_name, expected[i]);
        EXPECT_EQ(s.file_path, dir.path / expected[i]);
        EXPECT_EQ(view.rows[i].file_name, s.file_name);
        EXPECT_FALSE(s.is_open());
        EXPECT_EQ(s.rpos, 0u);
    }

    const auto row_of = [&](const std::string& name) {
        for (const catalog_row& r : view.rows) {
            if (r.file_name == name)
                return r;
        }
        return catalog_row{};
    };
    const catalog_row first = row_of("first.bin");
    EXPECT_EQ(first.total_start, "2021-12-08 09:58:16");
    EXPECT_EQ(first.total_end, "2021-12-08 09:58:19");  // .123 + 2999 ms
    EXPECT_EQ(first.gop, "3");
    EXPECT_TRUE(first.checked);
    const catalog_row scanned = row_of("scanned.bin");
    EXPECT_EQ(scanned.total_start, "2021-12-08 10:00:16");
    EXPECT_EQ(scanned.gop, "2");
}

// Each load replaces the whole catalogue: the same directory twice gives the
// same rows again, and a directory without record files empties it.
TEST_F(RecordCatalog, ReloadReplacesTheCatalogue) {
    write(dir.path / "a.bin", recording(1638928696000ULL, 2));
    write(dir.path / "b.bin", recording(1638929696000ULL, 4));
    scan(dir.path);
    recording_view first, second;
    load_record_catalog(names, paths, &first);
    load_record_catalog(names, paths, &second);
    ASSERT_EQ(record_catalog.size(), 2u);
    ASSERT_EQ(second.rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(second.rows[i].file_name, first.rows[i].file_name);
        EXPECT_EQ(second.rows[i].total_start, first.rows[i].total_start);
        EXPECT_EQ(second.rows[i].gop, first.rows[i].gop);
        EXPECT_EQ(record_catalog[i]->time_elements.at(257).size(), 1u);  // not doubled
    }

    temp_dir empty;
    scan(empty.path);
    recording_view third;
    load_record_catalog(names, paths, &third);
    EXPECT_TRUE(record_catalog.empty());
    EXPECT_EQ(third.calls, std::vector<std::string>{"clear"});

    // Without a view the catalogue is built all the same.
    scan(dir.path);
    load_record_catalog(names, paths, nullptr);
    EXPECT_EQ(record_catalog.size(), 2u);
}

TEST_F(RecordCatalog, RowOfAnEmptyFile) {
    rec_file_spec spec = recording(0, 0, rec_index::none);
    spec.local_no = 0;  // nothing to scan: loads with both totals 0
    write(dir.path / "empty.bin", spec);
    scan(dir.path);
    recording_view view;
    load_record_catalog(names, paths, &view);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].total_start, "1970-01-01 08:00:00");
    EXPECT_EQ(view.rows[0].total_end, "1970-01-01 08:00:00");
    EXPECT_EQ(view.rows[0].gop, "0");
}

}  // namespace

// What a load tells the operator: the files left out, ten at the most,
// and, for a directory without record files, the subfolders that hold some.
TEST_F(RecordCatalog, LoadNotesNameWhatWasLeftOutAndWhereRecordFilesAre) {
    std::vector<left_out_file> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back({"r" + std::to_string(i) + ".bin", "header cut short"});
    const std::string notes = load_notes(dir.path, twelve, false);
    EXPECT_EQ(notes.rfind("left out r0.bin: header cut short\nleft out r1.bin: ", 0), 0u) << notes;
    EXPECT_NE(notes.find("left out r9.bin: header cut short\n... and 2 more"), std::string::npos)
        << notes;
    EXPECT_EQ(notes.find("r10.bin"), std::string::npos);
    EXPECT_EQ(load_notes(dir.path, {}, false), "");

    fs::create_directories(dir.path / "cam" / "day");
    fs::create_directories(dir.path / "empty");
    write(dir.path / "cam" / "c.bin", recording(1638928696000ULL, 1));
    EXPECT_EQ(load_notes(dir.path, {}, true),
              "no record files in " + platform::path_text(dir.path) + "; its subfolders hold some: cam");
    // Files left out are the news; where other files are is not.
    EXPECT_EQ(load_notes(dir.path, {{"x.bin", "not a regular file"}}, true),
              "left out x.bin: not a regular file");
}
