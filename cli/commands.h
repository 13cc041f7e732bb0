// The subcommands of rec2mp4-cli and the state they share with main.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}
class catalog_view;
struct left_out_file;

// Filled while the command line is parsed; main then routes the log lines
// and runs `action`.
struct cli_context {
    bool verbose = false;  // log lines to standard error; dropped otherwise
    bool json = false;     // JSON instead of tab-separated lines
    // --tz and --clock-offset as given; the machine's zone and no offset
    // when not given.
    std::string tz;
    bool tz_given = false;
    std::string clock_offset;
    bool clock_offset_given = false;
    // Set by the chosen subcommand's parse callback; returns the exit code.
    std::function<int()> action;
};

// Exit codes of every subcommand.
constexpr int exit_ok = 0;
constexpr int exit_not_found = 1;  // a named record file is not in the catalogue
constexpr int exit_usage = 2;      // bad command line or DIR not an existing directory

// Adds --json and -v/--verbose to a subcommand.
void add_common_flags(CLI::App& command, cli_context& ctx);
// Adds --tz and --clock-offset to a subcommand.
void add_clock_options(CLI::App& command, cli_context& ctx);
// Sets the text zone and the clock offset that ctx holds; false, after an
// error line naming the option and the value, when one is not valid.
bool apply_clock_options(const cli_context& ctx);
// Prints "Error: " + message (or "Warning: " + message) as one line on
// standard error, control characters escaped.
void print_error(const std::string& message);
void print_warning(const std::string& message);
// Scans dir and loads it as the catalogue, as the file list does, showing
// the rows on view (may be nullptr); false, after an error line, when dir is
// not an existing directory. Every *.bin entry left out is named on
// standard error ("Warning: left out NAME: REASON") and appended to
// left_out when given. With `only`, the entry of that name alone is looked
// at and loaded.
bool load_dir(const std::string& dir, catalog_view* view,
              std::vector<left_out_file>* left_out = nullptr, const std::string* only = nullptr);
// "no record file named NAME in the catalogue", or "NAME failed to load:
// REASON" when the file was there but left out.
std::string not_found_text(const std::string& file_name,
                           const std::vector<left_out_file>& left_out);

// list, elements
void add_browse_commands(CLI::App& app, cli_context& ctx);
// export, export-all
void add_export_commands(CLI::App& app, cli_context& ctx);
// verify
void add_verify_command(CLI::App& app, cli_context& ctx);

// The name and version the tool reports (--version, evidence manifests).
extern const char* const tool_name;
extern const char* const tool_version;
