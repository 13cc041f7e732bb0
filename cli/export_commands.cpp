// The export subcommands: export (a typed range) and export-all (every
// catalogued file), run through the same task list and export step as the
// export window, one result line per finished job.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/record_catalog.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/json.h"
#include "common/platform.h"
#include "evidence/evidence.h"
#include "export/export_commands.h"
#include "export/export_step.h"
#include "export/export_task.h"
#include "export/output_file.h"

namespace {

constexpr int exit_failed = 1;  // a job ended without video or with a message; or no job
constexpr int exit_interrupted = 130;

struct export_options {
    std::string dir;
    std::string start;
    std::string end;
    std::string out;
    std::string out_dir;
    std::vector<std::string> only;
    bool clock_track = false;  // a clock track in every output
    bool evidence = false;     // NAME.sha256 and NAME.json beside every output
};

// Keeps what the export window's rows would show; the status line and the
// close caption have no place on a console.
class console_view : public export_view {
  public:
    struct row {
        std::string progress;
        std::string description;
    };
    void set_progress(int r, const std::string& text) override { at(r).progress = text; }
    void set_description(int r, const std::string& text) override { at(r).description = text; }
    void set_status(const std::string&) override {}
    void set_close_caption(const std::string&) override {}
    row& at(int r) {
        const std::size_t i = r < 0 ? 0 : static_cast<std::size_t>(r);
        if (rows.size() <= i)
            rows.resize(i + 1);
        return rows[i];
    }
    std::vector<row> rows;
};

void put(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Tasks borrow catalogue entries, so the list goes first.
void release_all() {
    reset_task_list();
    clear_record_catalog();
}

// Writes the evidence of a job whose output was kept; false, after an error
// line, when it could not be written.
bool write_job_evidence(const export_task& task, const console_view::row& row, bool stopped) {
    std::error_code ec;
    if (!task.opened_output || !std::filesystem::is_regular_file(task.out_path, ec))
        return true;
    evidence_info info;
    info.tool = tool_name;
    info.version = tool_version;
    info.description = row.description;
    info.interrupted = stopped;
    std::string error;
    if (write_evidence(task, info, error) != 0) {
        print_error(
            ("evidence for " + platform::path_text(task.out_path) + " not written: " + error)
                .c_str());
        return false;
    }
    return true;
}

// True when the job at row ended as a success: video and no message.
bool print_result(console_view& view, int r, const cli_context& ctx) {
    const export_task& task = *export_tasks.tasks[static_cast<std::size_t>(r)];
    const console_view::row& row = view.at(r);
    // Removed: gone after the job although the job had it open; a job
    // whose open failed never had a file to remove.
    std::error_code ec;
    const bool open_failed = row.description.rfind("Error: open out file[", 0) == 0;
    const bool deleted = !open_failed && !std::filesystem::exists(task.out_path, ec);
    const std::string out_path = platform::path_text(task.out_path);
    if (ctx.json) {
        put("{\"out_path\":" + json_string(out_path) + ",\"progress\":" +
            json_string(row.progress) + ",\"description\":" + json_string(row.description) +
            ",\"video_frames\":" + std::to_string(task.frame_count) +
            ",\"deleted\":" + (deleted ? "true" : "false") + "}\n");
    } else {
        put(out_path + '\t' + row.progress + '\t' + row.description + '\n');
    }
    return task.frame_count > 0 && row.description.empty();
}

bool progress_shown = false;  // a progress line stands on standard error

void show_progress(console_view& view) {
    const int r = export_tasks.current;
    if (r < 0 || r >= task_count())
        return;
    refresh_progress(view);
    std::fprintf(
        stderr, "\r\033[K%s %s", view.at(r).progress.c_str(),
        platform::path_text(export_tasks.tasks[static_cast<std::size_t>(r)]->out_path).c_str());
    std::fflush(stderr);
    progress_shown = true;
}

void clear_progress() {
    if (!progress_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progress_shown = false;
}

// Steps the filled list back to back until it is completed or Ctrl-C.
int run_tasks(const export_options& opt, const cli_context& ctx) {
    console_view view;
    const bool tty = console::stderr_is_terminal();
    bool all_ok = true;
    console::start_interrupt_watch();

    for (auto& task : export_tasks.tasks)
        task->clock_track = opt.clock_track;
    // Without a window to keep responsive, the file system's work on the
    // media data runs beside the export.
    output_writes_behind = true;
    auto job_done = [&](int r, bool stopped) {
        const bool ok = print_result(view, r, ctx);
        const export_task& task = *export_tasks.tasks[static_cast<std::size_t>(r)];
        return (!opt.evidence || write_job_evidence(task, view.at(r), stopped)) && ok;
    };

    auto last_refresh = std::chrono::steady_clock::now();
    int reported = 0;
    while (!export_tasks.completed && export_tasks.current >= 0) {
        export_step(view);
        for (; reported < export_tasks.current && reported < task_count(); ++reported) {
            if (tty)
                clear_progress();
            all_ok = job_done(reported, false) && all_ok;
        }
        if (console::interrupted())
            break;
        const auto now = std::chrono::steady_clock::now();
        if (tty && now - last_refresh >= std::chrono::milliseconds(200)) {
            show_progress(view);
            last_refresh = now;
        }
    }
    const bool interrupted = console::interrupted();
    console::stop_interrupt_watch();
    if (tty)
        clear_progress();

    if (interrupted && reported < task_count() &&
        export_tasks.tasks[static_cast<std::size_t>(reported)]->out_file) {
        // The running job's output is finalised as clearing the list does:
        // what was written stays as a playable file, even without video.
        refresh_progress(view);
        close_task(*export_tasks.tasks[static_cast<std::size_t>(reported)], false);
        job_done(reported, true);
    }
    release_all();
    if (interrupted)
        return exit_interrupted;
    return all_ok ? exit_ok : exit_failed;
}

int run_export(const export_options& opt, const cli_context& ctx) {
    if (!load_dir(opt.dir, nullptr))
        return exit_usage;
    const std::string message =
        fill_range_task_at(platform::text_path(opt.out), opt.start, opt.end);
    if (!message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        release_all();
        return exit_usage;
    }
    return run_tasks(opt, ctx);
}

int run_export_all(const export_options& opt, const cli_context& ctx) {
    if (!load_dir(opt.dir, nullptr))
        return exit_usage;
    std::vector<bool> checked(record_catalog.size(), opt.only.empty());
    for (const std::string& name : opt.only) {
        bool found = false;
        for (std::size_t i = 0; i < record_catalog.size(); ++i) {
            if (record_catalog[i]->file_name == name) {
                checked[i] = true;
                found = true;
            }
        }
        if (!found) {
            print_error(("no record file named " + name + " in the catalogue").c_str());
            release_all();
            return exit_not_found;
        }
    }
    const std::string message = fill_export_all_tasks(platform::text_path(opt.out_dir), checked);
    if (!message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        release_all();
        return exit_usage;
    }
    if (task_count() == 0) {
        print_error(record_catalog.empty()
                        ? "no job made: no record file in the catalogue"
                        : "no job made: every chosen record file has zero totals");
        release_all();
        return exit_failed;
    }
    return run_tasks(opt, ctx);
}

// --clock-track and --evidence, on both export commands.
void add_evidence_flags(CLI::App& command, export_options& opt) {
    command.add_flag("--clock-track", opt.clock_track,
                     "Add a timed-text track showing the recording's local time, one cue a second "
                     "(off in players until chosen)");
    command.add_flag("--evidence", opt.evidence,
                     "Write OUT.sha256 (for sha256sum -c) and the manifest OUT.json beside each "
                     "output OUT; check them with verify");
}

}  // namespace

void add_export_commands(CLI::App& app, cli_context& ctx) {
    auto opt = std::make_shared<export_options>();

    CLI::App* range = app.add_subcommand(
        "export",
        "Export the range from --start to --end (local time, whole seconds) of DIR to --out; "
        "prints: out_path, progress, description");
    range->add_option("DIR", opt->dir, "Record directory")->required();
    range->add_option("--start", opt->start, "Start: \"YYYY-MM-DD HH:MM:SS\"")->required();
    range->add_option("--end", opt->end, "End: \"YYYY-MM-DD HH:MM:SS\"")->required();
    range->add_option("--out", opt->out, "Output path, taken as typed (no extension added)")
        ->required();
    add_evidence_flags(*range, *opt);
    add_common_flags(*range, ctx);
    range->callback([opt, &ctx] { ctx.action = [opt, &ctx] { return run_export(*opt, ctx); }; });

    CLI::App* all = app.add_subcommand(
        "export-all",
        "Export the whole span of every record file of DIR (or of those named by --only) into "
        "OUTDIR, named after their start; prints one line per job");
    all->add_option("DIR", opt->dir, "Record directory")->required();
    all->add_option("OUTDIR", opt->out_dir, "Output directory (must exist)")->required();
    all->add_option("--only", opt->only, "Export only this record file (as listed); repeatable");
    add_evidence_flags(*all, *opt);
    add_common_flags(*all, ctx);
    all->callback([opt, &ctx] { ctx.action = [opt, &ctx] { return run_export_all(*opt, ctx); }; });
}
