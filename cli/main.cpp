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
#include "cli/console.h"
#include "common/log.h"
#include "common/platform.h"

#ifndef REC2MP4_VERSION
#define REC2MP4_VERSION "unknown"
#endif

const char* const tool_name = "rec2mp4-cli";
const char* const tool_version = REC2MP4_VERSION;

namespace {

void write_stderr(void*, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stderr);
    std::fflush(stderr);
}

// A failure is one "Error: " line, even when the message quotes a name or
// an argument that holds a line break (file names may hold any byte).
std::string error_line(const std::string& message) {
    std::string line = "Error: " + message;
    for (char& c : line) {
        if (c == '\n')
            c = ' ';
    }
    return line + "\n";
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

void print_error(const char* message) {
    const std::string line = error_line(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool load_dir(const std::string& dir, catalog_view* view) {
    const std::filesystem::path path = platform::text_path(dir);
    if (!platform::is_directory(path)) {
        print_error(("not an existing directory: " + dir).c_str());
        return false;
    }
    std::vector<std::string> names;
    std::vector<std::filesystem::path> paths;
    scan_record_dir(path, names, paths);
    load_record_catalog(names, paths, view);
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
