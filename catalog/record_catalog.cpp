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

// Every record file the last load was given, kept or left out.
std::vector<std::filesystem::path> loaded_paths;

bool is_record_file_name(const std::string& name) {
    static constexpr char suffix[] = ".bin";
    constexpr std::size_t suffix_len = sizeof suffix - 1;
    return name.size() > suffix_len &&
           name.compare(name.size() - suffix_len, suffix_len, suffix) == 0;
}

void report_left_out(catalog_view* view, const std::string& name, const std::string& reason) {
    if (!view)
        return;
    try {
        view->leave_out({name, reason});
    } catch (const std::bad_alloc&) {
        // the report is lost, the file is still left out
    }
}

}  // namespace

namespace {

std::filesystem::path::string_type dir_prefix(const std::filesystem::path& dir) {
    std::filesystem::path::string_type prefix = dir.native();
    if (prefix.empty() || !platform::is_path_separator(prefix.back()))
        prefix += std::filesystem::path::preferred_separator;
    return prefix;
}

// One listed entry into the lists. Links are followed; FIFOs and devices
// would block or misbehave when opened, so only regular files count.
void take_entry(const std::filesystem::path::string_type& prefix, platform::dir_entry& entry,
                std::vector<std::string>& names, std::vector<std::filesystem::path>& paths,
                std::vector<left_out_file>* left_out) {
    if (!is_record_file_name(entry.name))
        return;
    if (!entry.is_regular_file) {
        if (left_out)
            left_out->push_back({std::move(entry.name), "not a regular file"});
        return;
    }
    paths.emplace_back(prefix + platform::text_path(entry.name).native());
    names.push_back(std::move(entry.name));
}

}  // namespace

void scan_record_dir(const std::filesystem::path& dir, std::vector<std::string>& names,
                     std::vector<std::filesystem::path>& paths,
                     std::vector<left_out_file>* left_out) {
    const auto prefix = dir_prefix(dir);
    std::vector<platform::dir_entry> entries;
    int err = 0;
    platform::list_dir(dir, entries, err);
    // Listings come in whatever order the file system keeps (hash order on
    // some); the operator and export all see the names in byte order.
    std::sort(
        entries.begin(), entries.end(),
        [](const platform::dir_entry& a, const platform::dir_entry& b) { return a.name < b.name; });
    for (platform::dir_entry& entry : entries)
        take_entry(prefix, entry, names, paths, left_out);
}

void scan_record_file(const std::filesystem::path& dir, const std::string& name,
                      std::vector<std::string>& names, std::vector<std::filesystem::path>& paths,
                      std::vector<left_out_file>* left_out) {
    platform::dir_entry entry;
    int err = 0;
    if (is_record_file_name(name) && platform::find_dir_entry(dir, name, entry, err) == 0)
        take_entry(dir_prefix(dir), entry, names, paths, left_out);
}

std::vector<std::string> subfolders_with_record_files(const std::filesystem::path& dir) {
    std::vector<platform::dir_entry> entries;
    int err = 0;
    platform::list_dir(dir, entries, err);
    std::vector<std::string> found;
    for (const platform::dir_entry& entry : entries) {
        if (!entry.is_directory || entry.name == "." || entry.name == "..")
            continue;
        std::vector<std::string> names;
        std::vector<std::filesystem::path> paths;
        scan_record_dir(dir / platform::text_path(entry.name), names, paths);
        if (!names.empty())
            found.push_back(entry.name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string load_notes(const std::filesystem::path& dir, const std::vector<left_out_file>& left_out,
                       bool catalogue_empty) {
    constexpr std::size_t shown = 10;
    std::string text;
    for (std::size_t i = 0; i < left_out.size() && i < shown; ++i)
        text += "left out " + left_out[i].file_name + ": " + left_out[i].reason + "\n";
    if (left_out.size() > shown)
        text += "... and " + std::to_string(left_out.size() - shown) + " more\n";
    if (catalogue_empty && left_out.empty()) {
        const std::vector<std::string> subfolders = subfolders_with_record_files(dir);
        if (!subfolders.empty()) {
            text += "no record files in " + platform::path_text(dir) + "; its subfolders hold some: ";
            for (std::size_t i = 0; i < subfolders.size(); ++i)
                text += (i ? ", " : "") + subfolders[i];
            text += "\n";
        }
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

void clear_record_catalog() {
    record_catalog.clear();
    loaded_paths.clear();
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
    if (storage.scan_stopped)
        row.note = scan_stopped_text;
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
            loaded_paths.push_back(paths[i]);
            auto owned = std::make_unique<file_storage>(names[i], paths[i]);
            if (owned->load_for_init() != 0) {
                report_left_out(view, names[i], owned->load_failure);
                continue;
            }
            storage = owned.get();
            record_catalog.push_back(std::move(owned));
        } catch (const std::bad_alloc&) {
            // A file that cannot be held is left out like one that fails to load.
            report_left_out(view, names[i], "out of memory");
            continue;
        }
        // Appended before the row is emitted, so row i is entry i even when
        // the append fails.
        if (view)
            view->add_row(make_catalog_row(*storage));
        storage->close_file();
    }
}

bool is_record_file(const std::filesystem::path& path) {
    platform::file_id target;
    int err = 0;
    if (platform::file_identity(path, target, err) != 0)
        return false;  // nothing there, so nothing to destroy
    const auto same = [&](const std::filesystem::path& p) {
        platform::file_id id;
        return platform::file_identity(p, id, err) == 0 && id == target;
    };
    for (const std::filesystem::path& p : loaded_paths) {
        if (same(p))
            return true;
    }
    for (const auto& f : record_catalog) {
        if (same(f->file_path))
            return true;
    }
    return false;
}
