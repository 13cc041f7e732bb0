// A fresh directory for each test case, named after the test.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// <gtest temp dir>/<prefix><suite>_<test>, emptied; a parameterised test's
// '/' becomes '_' so that the name stays one directory.
inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / (prefix + name);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

// A new, empty directory <system temp dir>/<prefix><random>, as mkdtemp
// makes one; empty when none could be made.
inline std::filesystem::path make_unique_dir(const std::string& prefix) {
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec))
            return dir;
    }
    return {};
}

