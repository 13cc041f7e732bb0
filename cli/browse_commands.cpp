// The browsing subcommands: list (the file list) and elements (the time
// elements of stream 257 of one file), as lines or as JSON.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalog/date_text.h"
#include "catalog/instant_json.h"
#include "catalog/record_catalog.h"
#include "cli/commands.h"
#include "common/json.h"
#include "common/platform.h"

namespace {

// The positional arguments, filled by the parser and read later by run_list or run_elements; list
// leaves file_name empty.
struct browse_options {
    std::string dir;
    std::string file_name;
};

// Collects the rows of a catalogue load.
class row_collector : public catalog_view {
  public:
    // Rows are kept in the order they are added, which run_list relies on to match them with
    // record_catalog by index.
    void clear_rows() override { rows.clear(); }
    void add_row(const catalog_row& row) override { rows.push_back(row); }
    std::vector<catalog_row> rows;
};

// Writes by length and not as a format, so a percent sign or a zero byte in the text goes out as
// it is.
void put(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The result points into storage and lasts only as long as it does; nullptr means the file has no
// entry for that stream.
const std::vector<time_element>* main_stream_elements(const file_storage& storage) {
    const auto it = storage.time_elements.find(main_stream_id);
    return it == storage.time_elements.end() ? nullptr : &it->second;
}

// The elements as a JSON array of objects.
void write_elements(json_writer& j, const std::vector<time_element>* elements) {
    j.open('[');
    // A null list skips the loop, so the output is an empty array and not a missing value.
    for (std::size_t i = 0; elements && i < elements->size(); ++i) {
        const time_element& e = (*elements)[i];
        j.item();
        j.open('{');
        j.num("start", e.start);
        j.num("end", e.end);
        j.str("start_text", format_pts_text(e.start));
        j.str("end_text", format_pts_text(e.end));
        j.str("duration", duration_text(e.start, e.end));
        j.num("tag", e.tag);
        j.num("flags", e.flags);
        iso_members(j, "start", e.start);
        iso_members(j, "end", e.end);
        clock_members(j);
        j.close('}');
    }
    j.close(']');
}

std::string elements_json(const std::vector<time_element>* elements) {
    json_writer j(false);
    write_elements(j, elements);
    return j.text;
}

// The row must belong to the same storage: the raw times come from storage, while their texts and
// the note come from the row.
std::string entry_json(const file_storage& storage, const catalog_row& row) {
    json_writer j(false);
    j.open('{');
    j.str("file_name", storage.file_name);
    j.str("file_path", platform::path_text(storage.file_path));
    j.num("total_start_pts", storage.total_start_pts);
    j.num("total_end_pts", storage.total_end_pts);
    j.str("total_start", row.total_start);
    j.str("total_end", row.total_end);
    iso_members(j, "total_start", storage.total_start_pts);
    iso_members(j, "total_end", storage.total_end_pts);
    clock_members(j);
    j.num("gop_count", static_cast<uint64_t>(storage.gop_count));
    j.str("note", row.note);
    j.key("elements");
    write_elements(j, main_stream_elements(storage));
    j.close('}');
    return j.text;
}

// One tab-separated line per row, or a JSON array with one entry per line.
int run_list(const browse_options& opt, const cli_context& ctx) {
    // Set before loading because the rows arrive from load_dir with their time texts already made.
    if (!apply_clock_options(ctx))
        return exit_usage;
    row_collector rows;
    if (!load_dir(opt.dir, &rows))
        return exit_usage;
    if (ctx.json) {
        put("[");
        for (std::size_t i = 0; i < record_catalog.size(); ++i) {
            // The separator goes before each entry, so none trails the last one. Two entries give
            // "[\n", the first, ",\n", the second, "\n]\n"; an empty catalogue gives "[]\n".
            put(i ? ",\n" : "\n");
            put(entry_json(*record_catalog[i], rows.rows[i]));
        }
        put(record_catalog.empty() ? "]\n" : "\n]\n");
    } else {
        for (const catalog_row& row : rows.rows) {
            // Only the name passes through escape_controls, as a tab or line feed in a file name
            // would read as a column or row break.
            put(escape_controls(row.file_name) + '\t' + row.total_start + '\t' + row.total_end +
                '\t' + row.gop + '\n');
        }
    }
    clear_record_catalog();
    return exit_ok;
}

// The time-element columns of the entry named opt.file_name; only that
// record file is loaded.
int run_elements(const browse_options& opt, const cli_context& ctx) {
    if (!apply_clock_options(ctx))
        return exit_usage;
    row_collector rows;
    std::vector<left_out_file> left_out;
    // left_out keeps the reason when the named file is there but can't be loaded, so that
    // not_found_text can tell this from a name that doesn't exist.
    if (!load_dir(opt.dir, &rows, &left_out, &opt.file_name))
        return exit_usage;
    const file_storage* found = nullptr;
    for (const auto& storage : record_catalog) {
        if (storage->file_name == opt.file_name) {
            // A borrowed pointer: record_catalog still owns the entry, so the catalogue is cleared
            // only after the last use of found and elements.
            found = storage.get();
            break;
        }
    }
    if (!found) {
        print_error(not_found_text(opt.file_name, left_out));
        clear_record_catalog();
        return exit_not_found;
    }
    const std::vector<time_element>* elements = main_stream_elements(*found);
    // A file without elements for the stream is no error: JSON prints "[]", the text form prints
    // nothing, and both return exit_ok.
    if (ctx.json) {
        put(elements_json(elements) + "\n");
    } else if (elements) {
        for (const time_element& e : *elements) {
            put(format_pts_text(e.start) + '\t' + format_pts_text(e.end) + '\t' +
                duration_text(e.start, e.end) + '\t' + std::to_string(e.tag) + '\n');
        }
    }
    clear_record_catalog();
    return exit_ok;
}

}  // namespace

void add_browse_commands(CLI::App& app, cli_context& ctx) {
    // Shared by both subcommands and captured by value in the callbacks, which keeps it alive
    // after this function returns. ctx is captured by reference and must outlive both the parse
    // and the action.
    auto opt = std::make_shared<browse_options>();

    CLI::App* list = app.add_subcommand(
        "list", "List the record files of DIR: name, total start, total end, GOP count");
    list->add_option("DIR", opt->dir, "Record directory")->required();
    add_clock_options(*list, ctx);
    add_common_flags(*list, ctx);
    // Parsing only stores the action; the work starts when main runs it, after the log lines have
    // been routed. By then the options that follow DIR on the command line are in ctx too.
    list->callback([opt, &ctx] { ctx.action = [opt, &ctx] { return run_list(*opt, ctx); }; });

    CLI::App* elements = app.add_subcommand(
        "elements",
        "List the time elements of stream 257 of FILE_NAME: start, end, duration(second), flag");
    elements->add_option("DIR", opt->dir, "Record directory")->required();
    elements->add_option("FILE_NAME", opt->file_name, "Record file name as listed")->required();
    add_clock_options(*elements, ctx);
    add_common_flags(*elements, ctx);
    elements->callback(
        [opt, &ctx] { ctx.action = [opt, &ctx] { return run_elements(*opt, ctx); }; });
}
