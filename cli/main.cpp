// rec2mp4-cli: the command-line front end; parses the command line, routes
// the log lines and runs the chosen subcommand. Also the helpers the
// subcommands share.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/clock_offset.h"
#include "catalog/date_text.h"
#include "catalog/record_catalog.h"
#include "catalog/time_zone.h"
#include "cli/commands.h"
#include "common/console.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"

#ifndef REC2MP4_VERSION
#define REC2MP4_VERSION "unknown"
#endif

const char* const tool_name = "rec2mp4-cli";
const char* const tool_version = REC2MP4_VERSION;

namespace {

// The log texts end a line only when they end in "\n"; on a console each
// one gets a line of its own, so that they do not run together.
void write_stderr(void*, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stderr);
    if (len == 0 || text[len - 1] != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

// A message is one line, even when it quotes a name or an argument that
// holds a line break or an escape sequence (file names may hold any byte).
std::string message_line(const char* prefix, const std::string& message) {
    return prefix + escape_controls(message) + "\n";
}

std::string error_line(const std::string& message) {
    return message_line("Error: ", message);
}

// CLI11's own second line ("Run with --help ...") is left out.
std::string failure_line(const CLI::App*, const CLI::Error& e) {
    return error_line(e.what());
}

}  // namespace

void add_common_flags(CLI::App& command, cli_context& ctx) {
    command.add_flag("--json", ctx.json, "Print JSON");
    command.add_flag("-v,--verbose", ctx.verbose, "Write log lines to standard error");
}

void add_clock_options(CLI::App& command, cli_context& ctx) {
    command.add_option_function<std::string>(
        "--tz",
        [&ctx](const std::string& v) {
            ctx.tz = v;
            ctx.tz_given = true;
        },
        std::string("The recorder's time zone, in which texts are read and printed: ") +
            (platform::keeps_zone_files()
                 ? "UTC, +HH:MM, -HH:MM or a zone name such as Europe/London"
                 : "UTC, +HH:MM or -HH:MM") +
            " (default: the machine's zone)");
    command.add_option_function<std::string>(
        "--clock-offset",
        [&ctx](const std::string& v) {
            ctx.clock_offset = v;
            ctx.clock_offset_given = true;
        },
        "How far the recorder's clock ran ahead of true time, +HH:MM:SS[.mmm] (negative when "
        "behind: --clock-offset=-00:00:10); texts are then read and printed as true time");
}

bool apply_clock_options(const cli_context& ctx) {
    time_zone zone;
    std::string error;
    if (ctx.tz_given && time_zone::from_text(ctx.tz, zone, error) != 0) {
        print_error("--tz " + ctx.tz + ": " + error);
        return false;
    }
    int64_t offset = 0;
    if (ctx.clock_offset_given && !parse_clock_offset(ctx.clock_offset, offset)) {
        print_error("--clock-offset " + ctx.clock_offset +
                    ": malformed offset (+HH:MM:SS[.mmm] or -HH:MM:SS[.mmm])");
        return false;
    }
    set_text_zone(zone);
    set_clock_offset(offset);
    return true;
}

void print_error(const std::string& message) {
    const std::string line = error_line(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void print_warning(const std::string& message) {
    const std::string line = message_line("Warning: ", message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// Passes the rows on and names every record file left out.
class reporting_view : public catalog_view {
  public:
    reporting_view(catalog_view* rows, std::vector<left_out_file>* left_out)
        : rows_(rows), left_out_(left_out) {}
    void clear_rows() override {
        if (rows_)
            rows_->clear_rows();
    }
    void add_row(const catalog_row& row) override {
        if (!row.note.empty())
            print_warning(row.file_name + ": " + row.note);
        if (rows_)
            rows_->add_row(row);
    }
    void leave_out(const left_out_file& file) override {
        print_warning("left out " + file.file_name + ": " + file.reason);
        if (left_out_)
            left_out_->push_back(file);
    }

  private:
    catalog_view* rows_;
    std::vector<left_out_file>* left_out_;
};

}  // namespace

std::string not_found_text(const std::string& file_name,
                           const std::vector<left_out_file>& left_out) {
    for (const left_out_file& f : left_out) {
        if (f.file_name == file_name)
            return file_name + " failed to load: " + f.reason;
    }
    return "no record file named " + file_name + " in the catalogue";
}

bool load_dir(const std::string& dir, catalog_view* view, std::vector<left_out_file>* left_out,
              const std::string* only) {
    const std::filesystem::path path = platform::text_path(dir);
    if (!platform::is_directory(path)) {
        print_error("not an existing directory: " + dir);
        return false;
    }
    std::vector<std::string> names;
    std::vector<std::filesystem::path> paths;
    std::vector<left_out_file> not_files;
    if (only)
        scan_record_file(path, *only, names, paths, &not_files);
    else
        scan_record_dir(path, names, paths, &not_files);
    std::vector<left_out_file> all_left_out;
    reporting_view reporter(view, left_out ? left_out : &all_left_out);
    for (const left_out_file& f : not_files)
        reporter.leave_out(f);
    load_record_catalog(names, paths, &reporter);
    // Each file left out has had its line; what is left to say is where
    // the record files are when this directory has none (a load of one
    // file cannot tell).
    if (!only && record_catalog.empty() && (left_out ? left_out : &all_left_out)->empty()) {
        const std::string note = load_notes(path, {}, true);
        if (!note.empty())
            print_warning(note);
    }
    return true;
}

namespace {

// Edits (insertions, deletions, substitutions) between a and b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown command 'exprot' (did you mean 'export'?); see --help" when the
// first argument names no subcommand (a close one is suggested); empty
// when it is an option or a subcommand.
std::string unknown_command_text(const CLI::App& app, const std::string& word) {
    if (word.empty() || word[0] == '-')
        return "";
    std::string best;
    std::size_t best_distance = 3;  // at most two edits away
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == word)
            return "";
        const std::size_t d = edit_distance(word, sub->get_name());
        if (d < best_distance) {
            best = sub->get_name();
            best_distance = d;
        }
    }
    std::string text = "unknown command '" + word + "'";
    if (!best.empty())
        text += " (did you mean '" + best + "'?)";
    return text + "; see --help";
}

constexpr const char* exit_codes_help =
    "Exit codes:\n"
    "  0    success (exports: every job ended with its video and nothing left out)\n"
    "  1    list/elements: FILE_NAME not in the catalogue; exports: a job failed or left no\n"
    "       output, or no job was made; verify: a file does not match\n"
    "  2    usage or validation error, nothing started\n"
    "  3    exports: every job made its MP4, but footage was left out: damaged data,\n"
    "       a range past the recorded footage, a record file export-all could not read\n"
    "  129  stopped by SIGHUP\n"
    "  130  stopped by Ctrl-C\n"
    "  143  stopped by SIGTERM";

int cli_main(int argc, char** argv) {
    CLI::App app("Browse a recorder's record files and export them to MP4", "rec2mp4-cli");
    // Options are GNU style on every system: "/dir" is a path, never "/option".
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(tool_name) + " " + tool_version);
    app.require_subcommand(1);
    app.failure_message(failure_line);

    cli_context ctx;
    add_browse_commands(app, ctx);
    add_export_commands(app, ctx);
    add_verify_command(app, ctx);
    app.footer(exit_codes_help);

    if (argc > 1) {
        const std::string unknown = unknown_command_text(app, argv[1]);
        if (!unknown.empty()) {
            print_error(unknown);
            return exit_usage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::cout.flush();
        // Help and version exit with 0 after printing to standard output.
        return app.exit(e, std::cout, std::cerr) == 0 ? exit_ok : exit_usage;
    }
    set_log_sink(ctx.verbose ? write_stderr : discard_log, nullptr);
    const int code = ctx.action ? ctx.action() : exit_usage;
    std::fflush(stdout);
    return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return console::run_main(argc, argv, cli_main);
}
#else
int main(int argc, char** argv) {
    return console::run_main(argc, argv, cli_main);
}
#endif
