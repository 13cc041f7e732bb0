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
#include "common/console.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/utf8.h"
#include "evidence/evidence.h"
#include "export/export_commands.h"
#include "export/export_pace.h"
#include "export/export_step.h"
#include "export/task_list.h"
#include "export/writes_behind.h"

namespace {

constexpr int exit_failed = 1;   // a job ended without video or with a message; or no job
constexpr int exit_damaged = 3;  // every job made its MP4, some left damaged data out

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

// Writes the evidence of a job whose MP4 was put under its name; false,
// after an error line, when it could not be written.
bool write_job_evidence(const export_task& task) {
    if (!task.delivered)
        return true;
    evidence_info info;
    info.tool = tool_name;
    info.version = tool_version;
    std::string error;
    if (write_evidence(task, info, error) != 0) {
        print_error("evidence for " + platform::path_text(task.out_path) +
                    " not written: " + error);
        return false;
    }
    return true;
}

// The job's line: JSON, or path, progress and description.
std::string result_line(const export_task& task, const console_view::row& row, bool json) {
    const std::string path = platform::path_text(task.out_path);
    if (!json)
        return escape_controls(path) + '\t' + row.progress + '\t' +
               escape_controls(row.description) + '\n';
    // Deleted: the job made an output and left none; a job whose open
    // failed, or that was refused, never had one.
    const bool deleted = task.opened_output && !task.delivered;
    json_writer j(false);
    j.open('{');
    j.str("out_path", path);
    j.str("progress", row.progress);
    j.str("description", row.description);
    j.num("video_frames", task.frame_count);
    j.num("audio_frames", task.audio_frame_count);
    j.num("skipped_gops", task.skipped_gops.size());
    j.flag("deleted", deleted);
    j.close('}');
    return j.text + '\n';
}

// Prints the job's line and, when it did not end cleanly, its reason on
// standard error.
void print_result(console_view& view, int r, const cli_context& ctx) {
    const export_task& task = *export_tasks.tasks[static_cast<std::size_t>(r)];
    const console_view::row& row = view.at(r);
    put(result_line(task, row, ctx.json));
    const std::string path = platform::path_text(task.out_path);
    const std::string& text = row.description;
    switch (task.result.outcome) {
        case job_outcome::damaged:
            print_warning(path + ": " + text);
            break;
        case job_outcome::failed:
        case job_outcome::no_media_data: {
            const std::string prefix = "Error: ";
            print_error(text.rfind(prefix, 0) == 0 ? text.substr(prefix.size())
                                                   : path + ": " + text);
            break;
        }
        default:
            break;
    }
}

bool progress_shown = false;  // a progress line stands on standard error

// The progress line: the running job's percent, then its speed and time
// left once known (and the whole run's when jobs follow), then its path,
// cut to the terminal's width so that it stays one line.
std::string progress_line(const std::string& progress, const pace_figures& pace,
                          const std::string& path, int columns) {
    std::string line = progress;
    if (pace.known) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "%.1f MB/s", pace.bytes_per_second / 1e6);
        line += std::string("  ") + speed + "  ETA " + duration_left_text(pace.job_seconds_left);
        if (pace.job < pace.jobs) {
            line += "  job " + std::to_string(pace.job) + "/" + std::to_string(pace.jobs) +
                    ", all " + duration_left_text(pace.all_seconds_left);
        }
    }
    line += "  " + path;
    return cut_to_columns(line, columns > 1 ? static_cast<size_t>(columns - 1) : 1);
}

void show_progress(console_view& view, export_pace& pace) {
    const int r = export_tasks.current;
    if (r < 0 || r >= task_count())
        return;
    refresh_progress(view);
    const std::string path = escape_controls(
        platform::path_text(export_tasks.tasks[static_cast<std::size_t>(r)]->out_path));
    const std::string line =
        progress_line(view.at(r).progress, pace.measure(export_pace::clock::now()), path,
                      console::stderr_columns());
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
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

// The exit code of a run whose every job has ended: 1 when one failed or
// left no output, else 3 when one left damaged data out, else 0.
int exit_code_of(const std::vector<bool>& evidence_failed) {
    bool damaged = false;
    for (std::size_t i = 0; i < export_tasks.tasks.size(); ++i) {
        const job_outcome o = export_tasks.tasks[i]->result.outcome;
        if (o == job_outcome::failed || o == job_outcome::no_media_data || evidence_failed[i])
            return exit_failed;
        damaged = damaged || o == job_outcome::damaged;
    }
    return damaged ? exit_damaged : exit_ok;
}

// Steps the filled list back to back until it is completed or a stop signal.
int run_tasks(const export_options& opt, const cli_context& ctx) {
    console_view view;
    // A progress line only for someone watching a terminal; JSON stays
    // for programs.
    const bool tty = console::stderr_is_terminal() && !ctx.json;
    export_pace pace;
    // Without a window to keep responsive, the file system's work on the
    // media data runs beside the export, in one thread for every job.
    writes_behind writing_thread;
    for (auto& task : export_tasks.tasks) {
        task->clock_track = opt.clock_track;
        task->writing_thread = &writing_thread;
    }
    std::vector<bool> evidence_failed(export_tasks.tasks.size(), false);
    // Prints the job's line and writes its evidence.
    const auto job_done = [&](int r) {
        print_result(view, r, ctx);
        const export_task& task = *export_tasks.tasks[static_cast<std::size_t>(r)];
        if (opt.evidence && !write_job_evidence(task))
            evidence_failed[static_cast<std::size_t>(r)] = true;
    };
    // Watched until the running job's output is finalised, so that a
    // second signal cannot cut that short either.
    console::start_interrupt_watch();

    const auto started = std::chrono::steady_clock::now();
    pace.start(started);
    // The line stands from the first step on, then follows every 200 ms.
    auto last_refresh = started - std::chrono::milliseconds(200);
    int reported = 0;
    while (!export_tasks.completed && export_tasks.current >= 0) {
        export_step(view);
        for (; reported < export_tasks.current && reported < task_count(); ++reported) {
            if (tty)
                clear_progress();
            job_done(reported);
        }
        if (console::interrupted())
            break;
        const auto now = std::chrono::steady_clock::now();
        if (tty && now - last_refresh >= std::chrono::milliseconds(200)) {
            show_progress(view, pace);
            last_refresh = now;
        }
    }
    if (tty)
        clear_progress();

    const bool interrupted = console::interrupted();
    if (interrupted && reported < task_count() &&
        export_tasks.tasks[static_cast<std::size_t>(reported)]->opened_output) {
        // The running job's output is finalised as clearing the list does:
        // what was written becomes a playable MP4 under out_path, or goes
        // when it holds no video.
        refresh_progress(view);
        close_task(*export_tasks.tasks[static_cast<std::size_t>(reported)], false);
        job_done(reported);
    }
    const int code = interrupted ? console::interrupt_exit_code() : exit_code_of(evidence_failed);
    release_all();
    console::stop_interrupt_watch();
    return code;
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
    std::vector<left_out_file> left_out;
    if (!load_dir(opt.dir, nullptr, &left_out))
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
            print_error(not_found_text(name, left_out));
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
