// The main every benchmark shares: Google Benchmark's arguments, log lines
// dropped, and the inputs made in a temporary directory removed afterwards.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "common/log.h"

// Runs the registered benchmarks once make has filled a fresh directory
// <temp>/<name>_XXXXXX; make reports its own failure, and then nothing
// runs. Returns main's exit code.
inline int run_benchmarks_in_temp_dir(
    int argc, char** argv, const char* name,
    const std::function<bool(const std::filesystem::path&)>& make) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    set_log_sink(discard_log, nullptr);

    std::string templ =
        (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
    if (!mkdtemp(templ.data())) {
        std::fprintf(stderr, "cannot make a temp directory\n");
        return 1;
    }
    const std::filesystem::path root = templ;
    const bool made = make(root);
    if (made)
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return made ? 0 : 1;
}
