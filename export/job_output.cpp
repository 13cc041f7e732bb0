// The names of a job's outputs when it writes several.
#include "export/job_output.h"

#include <cstdio>

#include "common/platform.h"

namespace {

// name's file name with suffix between its stem and its extension.
std::filesystem::path with_suffix(const std::filesystem::path& name, const std::string& suffix) {
    const std::filesystem::path file = name.filename();
    std::filesystem::path stem = file.stem();
    stem += suffix;
    stem += file.extension();
    return name.parent_path() / stem;
}

}  // namespace

std::filesystem::path part_path_of(const std::filesystem::path& out_path, std::size_t k) {
    char number[16];
    std::snprintf(number, sizeof number, "_%03llu", static_cast<unsigned long long>(k));
    return with_suffix(out_path, number);
}

std::filesystem::path free_path_for(
    const std::filesystem::path& name,
    const std::function<bool(const std::filesystem::path&)>& in_use) {
    const auto taken = [&](const std::filesystem::path& p) {
        return in_use ? in_use(p) : platform::name_exists(p);
    };
    std::filesystem::path free = name;
    for (int n = 2; taken(free); ++n)
        free = with_suffix(name, "_" + std::to_string(n));
    return free;
}
