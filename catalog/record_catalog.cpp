// The directory scan for record files and the process-wide catalogue of
// the file_storage objects that load.
#include "catalog/record_catalog.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "catalog/date_text.h"
#include "common/platform.h"

std::vector<std::unique_ptr<file_storage>> record_catalog;

namespace {

bool is_record_file_name(const std::string& name) {
    static constexpr char suffix[] = ".bin";
    constexpr std::size_t suffix_len = sizeof suffix - 1;
    return name.size() > suffix_len &&
           name.compare(name.size() - suffix_len, suffix_len, suffix) == 0;
}

}  // namespace

void scan_record_dir(const std::filesystem::path& dir, std::vector<std::string>& names,
                     std::vector<std::filesystem::path>& paths) {
    std::filesystem::path::string_type prefix = dir.native();
    if (prefix.empty() || !platform::is_path_separator(prefix.back()))
        prefix += std::filesystem::path::preferred_separator;

    std::vector<platform::dir_entry> entries;
    int err = 0;
    platform::list_dir(dir, entries, err);
    // Listings come in whatever order the file system keeps (hash order on
    // some); the operator and export all see the names in byte order.
    std::sort(
        entries.begin(), entries.end(),
        [](const platform::dir_entry& a, const platform::dir_entry& b) { return a.name < b.name; });
    for (platform::dir_entry& entry : entries) {
        // Links are followed; FIFOs and devices would block or misbehave
        // when opened, so only regular files count.
        if (!entry.is_regular_file || !is_record_file_name(entry.name))
            continue;
        paths.emplace_back(prefix + platform::text_path(entry.name).native());
        names.push_back(std::move(entry.name));
    }
}

void clear_record_catalog() {
    record_catalog.clear();
}

catalog_row make_catalog_row(const file_storage& storage) {
    catalog_row row;
    row.file_name = storage.file_name;
    row.total_start = format_pts_text(storage.total_start_pts);
    row.total_end = format_pts_text(storage.total_end_pts);
    char gop[16];
    std::snprintf(gop, sizeof gop, "%d", static_cast<int>(storage.gop_count));
    row.gop = gop;
    row.checked = true;
    return row;
}

void load_record_catalog(const std::vector<std::string>& names,
                         const std::vector<std::filesystem::path>& paths, catalog_view* view) {
    if (view)
        view->clear_rows();
    // The old objects go before any new one is made, so an empty directory
    // still empties the catalogue.
    clear_record_catalog();
    const std::size_t count = names.size() < paths.size() ? names.size() : paths.size();
    for (std::size_t i = 0; i < count; ++i) {
        file_storage* storage = nullptr;
        try {
            auto owned = std::make_unique<file_storage>(names[i], paths[i]);
            if (owned->load_for_init() != 0)
                continue;  // its log lines are the only trace
            storage = owned.get();
            record_catalog.push_back(std::move(owned));
        } catch (const std::bad_alloc&) {
            continue;  // a file that cannot be held is left out like one that fails to load
        }
        // Appended before the row is emitted, so row i is entry i even when
        // the append fails.
        if (view)
            view->add_row(make_catalog_row(*storage));
        storage->close_file();
    }
}
