// The names of a job's parts: the number between the stem and the
// extension as typed, and the next free name when one is taken.
#include "export/job_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_dir.h"

namespace fs = std::filesystem;

TEST(job_output, parts_are_numbered_before_the_typed_extension) {
    struct row {
        const char* name;
        std::size_t k;
        const char* part;
    } const rows[] = {
        {"out/clip.mp4", 1, "out/clip_001.mp4"},
        {"out/clip.mov", 2, "out/clip_002.mov"},
        {"out/clip", 3, "out/clip_003"},
        {"out/clip.tar.mp4", 1, "out/clip.tar_001.mp4"},
        {"out/.hidden", 1, "out/.hidden_001"},
        {"20211208_100000_000.mp4", 12, "20211208_100000_000_012.mp4"},
        {"out/long.mp4", 1000, "out/long_1000.mp4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(part_path_of(r.name, r.k), fs::path(r.part));
    }
}

// Anything standing at a name takes it: a file, a directory, a link that
// leads nowhere; the first free "_2", "_3", ... is given instead.
TEST(job_output, a_taken_name_gets_the_next_free_one) {
    const fs::path dir = fresh_test_dir("rec2mp4_");
    const fs::path name = dir / "clip_001.mp4";
    EXPECT_EQ(free_path_for(name), name);
    std::ofstream(name) << "taken";
    EXPECT_EQ(free_path_for(name), dir / "clip_001_2.mp4");
    fs::create_directory(dir / "clip_001_2.mp4");
    EXPECT_EQ(free_path_for(name), dir / "clip_001_3.mp4");
#ifndef _WIN32
    fs::create_symlink(dir / "nowhere", dir / "clip_001_3.mp4");
    EXPECT_EQ(free_path_for(name), dir / "clip_001_4.mp4");
#endif
    fs::remove_all(dir);
}
