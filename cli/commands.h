// The subcommands of rec2mp4-cli and the state they share with main.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}
class catalog_view;

// Filled while the command line is parsed; main then routes the log lines
// and runs `action`.
struct cli_context {
    bool verbose = false;  // log lines to standard error; dropped otherwise
    bool json = false;     // JSON instead of tab-separated lines
    // Set by the chosen subcommand's parse callback; returns the exit code.
    std::function<int()> action;
};

// Exit codes of every subcommand.
constexpr int exit_ok = 0;
constexpr int exit_not_found = 1;  // a named record file is not in the catalogue
constexpr int exit_usage = 2;      // bad command line or DIR not an existing directory

// Adds --json and -v/--verbose to a subcommand.
void add_common_flags(CLI::App& command, cli_context& ctx);
// Prints "Error: " + message as one line on standard error.
void print_error(const char* message);
// Scans dir and loads it as the catalogue, as the file list does, showing
// the rows on view (may be nullptr); false, after an error line, when dir is
// not an existing directory.
bool load_dir(const std::string& dir, catalog_view* view);

// list, elements
void add_browse_commands(CLI::App& app, cli_context& ctx);
// export, export-all
void add_export_commands(CLI::App& app, cli_context& ctx);
// verify
void add_verify_command(CLI::App& app, cli_context& ctx);

// The name and version the tool reports (--version, evidence manifests).
extern const char* const tool_name;
extern const char* const tool_version;
