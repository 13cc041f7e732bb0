// rec2mp4-cli: the command-line front end; parses the command line, routes
// the log lines and runs the chosen subcommand. Also the helpers the
// subcommands share.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/record_catalog.h"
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
    reporting_view reporter(view, left_out);
    for (const left_out_file& f : not_files)
        reporter.leave_out(f);
    load_record_catalog(names, paths, &reporter);
    return true;
}

namespace {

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
