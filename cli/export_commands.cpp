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

#include "catalog/date_text.h"
#include "catalog/instant_json.h"
#include "catalog/record_catalog.h"
#include "cli/commands.h"
#include "export/split_limits.h"
#include "common/console.h"
#include "common/json.h"
#include "common/platform.h"
#include "common/utf8.h"
#include "evidence/evidence.h"
#include "evidence/existing_output.h"
#include "evidence/signature.h"
#include "export/export_commands.h"
#include "export/export_pace.h"
#include "export/export_step.h"
#include "export/output_file.h"
#include "export/presentation.h"
#include "export/range_report.h"
#include "export/task_list.h"
#include "export/time_marks.h"
#include "export/writes_behind.h"

namespace {

constexpr int exit_failed = 1;   // a job ended without video or with a message; or no job
// Every job made its MP4, but some left damaged data out or present less
// of their range than was asked for.
constexpr int exit_damaged = 3;

struct export_options {
    std::string dir;
    std::string start;
    std::string end;
    std::string out;
    std::string out_dir;
    std::vector<std::string> only;
    bool clock_track = false;  // a clock track in every output
    bool keep_gaps = false;    // gaps kept in real time, not closed
    bool srt = false;          // NAME.srt with the clock cues beside every output
    bool skip_existing = false;  // export-all: finished exports of a job left alone
    bool evidence = false;     // NAME.sha256 and NAME.json beside every output
    bool overwrite = false;    // outputs (and evidence) replace files that have their names
    case_details details;      // into every output's metadata and manifest
    std::string sign;          // --sign: the private key's PEM file; evidence implied
    std::string split_size;      // --split-size as typed; empty: no limit
    std::string split_duration;  // --split-duration as typed
    uint64_t split_bytes = 0;    // read from them by check_split_options
    uint64_t split_ms = 0;
};

// The split limits as numbers; false after an error line naming the
// option and the value.
bool check_split_options(export_options& opt) {
    if (!opt.split_size.empty() && !parse_size_text(opt.split_size, opt.split_bytes)) {
        print_error("--split-size " + opt.split_size +
                    ": malformed size (bytes, with K, M, G for powers of 1000 or Ki, Mi, Gi "
                    "for powers of 1024: 4G, 700Mi)");
        return false;
    }
    if (!opt.split_duration.empty() &&
        !parse_duration_text(opt.split_duration, opt.split_ms)) {
        print_error("--split-duration " + opt.split_duration +
                    ": malformed duration (30m, 1h30m, 90s, 1500ms or HH:MM:SS)");
        return false;
    }
    return true;
}

// --sign implies --evidence.
bool evidence_wanted(const export_options& opt) {
    return opt.evidence || !opt.sign.empty();
}

constexpr std::size_t max_case_text = 4096;

// Each case detail is UTF-8 of at most max_case_text bytes; false after an
// error line naming the option and the value.
bool check_case_details(const case_details& details) {
    for (const case_field& f : case_fields()) {
        const std::string& text = details.*f.text;
        const std::string option = std::string("--") + f.name + " ";
        if (!is_valid_utf8(text)) {
            print_error(option + text + ": not UTF-8");
            return false;
        }
        if (text.size() > max_case_text) {
            print_error(option + text.substr(0, 40) + "...: longer than " +
                        std::to_string(max_case_text) + " bytes");
            return false;
        }
    }
    return true;
}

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

// Standard output has no reader any more (a pipe into `head` that ended):
// nothing more is printed there, but every job still runs to its end.
bool stdout_gone = false;

void put(const std::string& text) {
    if (stdout_gone)
        return;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !ok) {
        stdout_gone = true;
        std::clearerr(stdout);
    }
}

// Tasks borrow catalogue entries, so the list goes first.
void release_all() {
    reset_task_list();
    clear_record_catalog();
}

// Each output of a job with parts: its name, what began it, its frames
// and what it presents. Nothing for a job with one output.
void write_parts_json(json_writer& j, const export_task& task) {
    if (task.outputs.size() < 2)
        return;
    j.list("parts", task.outputs, [&](const job_output& o) {
        j.str("out_path", platform::path_text(o.path));
        j.str("begins", o.begins);
        if (o.begins.empty()) {
            j.null("begins_at");
        } else {
            j.object("begins_at", [&] { write_instant(j, "time", o.begins_pts); });
        }
        j.num("video_frames", o.video_frames);
        j.num("audio_frames", o.audio_frames);
        j.object("presented", [&] {
            write_instant(j, "start", presented_start_pts(o.presented));
            write_instant(j, "end", presented_end_pts(o.presented));
            j.num("length_ms", presented_length_ms(o.presented));
        });
    });
}

// The job's line, from its result: JSON, or path, progress and
// description; a job with parts has a line for each, with its name.
std::string result_line(const export_task& task, bool json) {
    const std::string path = platform::path_text(task.out_path);
    const std::string progress = progress_text(task.result.progress);
    const std::string description = description_text(task);
    if (!json) {
        const auto line = [&](const std::filesystem::path& name) {
            return escape_controls(platform::path_text(name)) + '\t' + progress + '\t' +
                   escape_controls(description) + '\n';
        };
        if (task.outputs.empty())
            return line(task.out_path);
        std::string lines;
        for (const job_output& o : task.outputs)
            lines += line(o.path);
        return lines;
    }
    // Deleted: the job made an output and left none; a job whose open
    // failed, or that was refused, never had one.
    const bool deleted = task.opened_output && !task.delivered;
    json_writer j(false);
    j.open('{');
    j.str("out_path", path);
    j.str("progress", progress);
    j.str("description", description);
    j.num("video_frames", task.frame_count);
    j.num("audio_frames", task.audio_frame_count);
    j.num("skipped_gops", task.skipped_gops.size());
    j.num("cut_gops", task.cut_gops.size());
    j.flag("deleted", deleted);
    const bool interrupted = task.result.outcome == job_outcome::interrupted;
    j.flag("interrupted", interrupted);
    // Where the footage of an interrupted job ends: the end of its last
    // presented picture.
    if (interrupted && presents_pictures(task)) {
        write_instant(j, "presented_end", stopped_at_pts(task));
    } else if (interrupted) {
        j.null("presented_end");
    }
    write_range_json(j, report_range(task));
    write_parts_json(j, task);
    clock_members(j);
    j.close('}');
    return j.text + '\n';
}

// Prints the job's line and, when it did not end cleanly, its reason on
// standard error.
void print_result(int r, const cli_context& ctx) {
    const export_task& task = *export_tasks.tasks[static_cast<std::size_t>(r)];
    put(result_line(task, ctx.json));
    const std::string path = platform::path_text(task.out_path);
    const std::string text = description_text(task);
    const job_outcome o = task.result.outcome;
    if (o == job_outcome::failed || o == job_outcome::no_media_data) {
        const std::string prefix = "Error: ";
        print_error(text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : path + ": " + text);
    } else if (!task.result.evidence_error.empty() || !task.srt_error.empty()) {
        print_error(path + ": " + text);
    } else if (o == job_outcome::damaged || o == job_outcome::partial) {
        print_warning(path + ": " + text);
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

// The exit code of a run whose every job has ended: 1 when one failed,
// left no output or has no evidence, else 3 when one left damaged data
// out or presents less than its range, else 0.
int exit_code_of() {
    bool damaged = false;
    for (const auto& task : export_tasks.tasks) {
        if (result_failed(*task))
            return exit_failed;
        const job_outcome o = task->result.outcome;
        damaged = damaged || o == job_outcome::damaged || o == job_outcome::partial;
    }
    return damaged ? exit_damaged : exit_ok;
}

// Steps the filled list back to back until it is completed or a stop signal.
int run_tasks(const export_options& opt, const cli_context& ctx, const ecdsa_key* key) {
    console_view view;
    // A progress line only for someone watching a terminal; JSON stays
    // for programs.
    const bool tty = console::stderr_is_terminal() && !ctx.json;
    export_pace pace;
    // Without a window to keep responsive, the file system's work on the
    // media data runs beside the export, in one thread for every job.
    writes_behind writing_thread;
    evidence_witness evidence({tool_name, tool_version, key});
    for (auto& task : export_tasks.tasks) {
        task->clock_track = opt.clock_track;
        task->keep_gaps = opt.keep_gaps;
        task->srt = opt.srt;
        task->overwrite = opt.overwrite;
        task->details = opt.details;
        task->split_bytes = opt.split_bytes;
        task->split_ms = opt.split_ms;
        task->writing_thread = &writing_thread;
        task->witness = evidence_wanted(opt) ? &evidence : nullptr;
    }
    const auto job_done = [&](int r) { print_result(r, ctx); };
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
    // The running job's output is finalised as clearing the list does:
    // what was written becomes a playable MP4 under out_path, or goes when
    // it holds no video; it and every job after it get their lines.
    for (int r = reported; interrupted && r < task_count(); ++r) {
        export_task& task = *export_tasks.tasks[static_cast<std::size_t>(r)];
        set_stopped_result(task, job_outcome::interrupted);
        close_task(task, false);
        job_done(r);
    }
    const int code = interrupted ? console::interrupt_exit_code() : exit_code_of();
    release_all();
    console::stop_interrupt_watch();
    return code;
}

// The names a job writes at the end: its output and, with evidence, the
// evidence files beside it, with --srt its clock sidecar. (The names of
// parts are found free as they are made.)
std::vector<std::filesystem::path> names_written(const std::filesystem::path& out_path,
                                                 const export_options& opt) {
    std::vector<std::filesystem::path> names = {out_path};
    if (opt.srt)
        names.push_back(srt_path_of(out_path));
    if (evidence_wanted(opt)) {
        names.push_back(manifest_path(out_path));
        names.push_back(checksum_path(out_path));
        names.push_back(signature_path(out_path));
    }
    return names;
}

// What export-all's free-name rule counts as taken: a name the job would
// write that something has already, unless --overwrite replaces them.
std::filesystem::path taken_for(const std::filesystem::path& out_path, const export_options& opt) {
    if (opt.overwrite)
        return {};
    for (const std::filesystem::path& path : names_written(out_path, opt)) {
        if (out_name_taken(path))
            return path;
    }
    return {};
}

// Why the names every job writes cannot be written: the evidence names
// are refused as the outputs themselves are, and, without --overwrite, a
// name that something has already is refused. The refusal's text, or empty.
std::string names_refusal(const export_options& opt) {
    for (const auto& task : export_tasks.tasks) {
        if (task->already_exported)
            continue;  // left alone: nothing is written
        const std::vector<std::filesystem::path> names = names_written(task->out_path, opt);
        for (std::size_t i = 1; i < names.size(); ++i) {
            if (std::string refusal = out_path_refusal(names[i]); !refusal.empty())
                return refusal;
        }
        for (const std::filesystem::path& path : names) {
            if (!opt.overwrite && out_name_taken(path))
                return out_exists_text(path) + " (use --overwrite)";
        }
    }
    return "";
}

// Prints a validation message and ends the command with exit code 2.
int refuse(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    release_all();
    return exit_usage;
}

// Why --out cannot be written, found before anything starts; empty when
// it can be.
std::string out_file_error(const std::string& out) {
    if (out == "-")
        return "out file '-': standard output cannot take an MP4; give a file path";
    const std::filesystem::path path = platform::text_path(out);
    if (platform::is_directory(path))
        return "out file is a directory: " + out;
    const std::filesystem::path dir = path.parent_path();
    if (!dir.empty() && !platform::is_directory(dir))
        return "out dir does not exist: " + platform::path_text(dir);
    return "";
}

// Why OUTDIR cannot take the outputs; empty when it can.
std::string out_dir_error(const std::string& out_dir) {
    const std::filesystem::path path = platform::text_path(out_dir);
    if (out_dir.empty() || platform::is_directory(path))
        return "";
    if (platform::is_regular_file(path))
        return "out dir is not a directory: " + out_dir;
    return "out dir does not exist: " + out_dir;
}

// The signing key of --sign; false after an error line naming the option
// and the file when it cannot be used.
bool load_signing_key(const export_options& opt, std::unique_ptr<ecdsa_key>& key) {
    if (opt.sign.empty())
        return true;
    std::string error;
    if (ecdsa_key::from_pem_file(platform::text_path(opt.sign), true, key, error) != 0) {
        print_error("--sign " + opt.sign + ": " + error);
        return false;
    }
    return true;
}

// The checks of both export commands before anything is read or written.
bool check_export_options(export_options& opt, const cli_context& ctx,
                          std::unique_ptr<ecdsa_key>& key) {
    return apply_clock_options(ctx) && check_case_details(opt.details) &&
           check_split_options(opt) && load_signing_key(opt, key);
}

int run_export(export_options& opt, const cli_context& ctx) {
    if (const std::string error = out_file_error(opt.out); !error.empty()) {
        print_error(error);
        return exit_usage;
    }
    std::unique_ptr<ecdsa_key> key;
    if (!check_export_options(opt, ctx, key))
        return exit_usage;
    if (!load_dir(opt.dir, nullptr))
        return exit_usage;
    std::string message = fill_range_task_at(platform::text_path(opt.out), opt.start, opt.end);
    if (message.empty())
        message = names_refusal(opt);
    if (!message.empty())
        return refuse(message);
    return run_tasks(opt, ctx, key.get());
}

// --skip-existing, after the free-name rule: a job whose finished export
// stands at its own name, or at one of the free names an earlier run gave
// it (those before the name the rule gives it now), is left alone under
// that name, and its line says so; the others keep the names the rule gave.
void skip_existing(const std::filesystem::path& out_dir) {
    constexpr int max_names = 100000;
    std::set<std::filesystem::path> names;  // of the jobs
    for (const auto& task : export_tasks.tasks)
        names.insert(task->out_path);
    for (auto& task : export_tasks.tasks) {
        const std::filesystem::path given = task->out_path;
        const std::string given_name = task->out_name;
        const std::string base = make_export_file_name(task->start_pts);
        std::string name = base;
        for (int n = 2; n < max_names; ++n) {
            task->out_path = join_out_path(out_dir, name);
            const bool own = task->out_path == given;
            if ((own || names.count(task->out_path) == 0) && is_finished_export(*task)) {
                task->out_name = name;
                task->already_exported = true;
                task->taken_name.clear();
                names.erase(given);
                names.insert(task->out_path);
                break;
            }
            if (own)
                break;
            name = numbered_file_name(base, n);
        }
        if (!task->already_exported) {
            task->out_path = given;
            task->out_name = given_name;
        }
    }
}

int run_export_all(export_options& opt, const cli_context& ctx) {
    if (const std::string error = out_dir_error(opt.out_dir); !error.empty()) {
        print_error(error);
        return exit_usage;
    }
    std::unique_ptr<ecdsa_key> key;
    if (!check_export_options(opt, ctx, key))
        return exit_usage;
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
    std::string message =
        fill_export_all_tasks(platform::text_path(opt.out_dir), checked,
                              [&opt](const std::filesystem::path& p) { return taken_for(p, opt); });
    if (message.empty() && opt.skip_existing)
        skip_existing(platform::text_path(opt.out_dir));
    if (message.empty())
        message = names_refusal(opt);
    if (!message.empty())
        return refuse(message);
    if (task_count() == 0) {
        print_error(record_catalog.empty()
                        ? "no job made: no record file in the catalogue"
                        : "no job made: every chosen record file has zero totals");
        release_all();
        return exit_failed;
    }
    const int code = run_tasks(opt, ctx, key.get());
    // A record file of the directory that could not be read is footage
    // the run did not export.
    if (code == exit_ok && opt.only.empty() && !left_out.empty())
        return exit_damaged;
    return code;
}

// --clock-track, --keep-gaps, --evidence and the case details, on both
// export commands.
void add_evidence_flags(CLI::App& command, export_options& opt) {
    command.add_flag("--overwrite", opt.overwrite,
                     "Replace a file that has an output's name (or one of its evidence names); "
                     "without it such a name is refused (export) or numbered _2, _3, ... "
                     "(export-all). A record file is never replaced");
    command.add_flag("--keep-gaps", opt.keep_gaps,
                     "Keep the gaps between recordings in real time (the last picture before a "
                     "gap is held for its length) instead of closing them to 100 ms");
    const char* const help[] = {"Case number", "Exhibit reference", "Camera",
                                "Operator who made the export", "Note"};
    std::size_t i = 0;
    for (const case_field& f : case_fields()) {
        command.add_option(
            std::string("--") + f.name, opt.details.*f.text,
            std::string(help[i++]) + " (UTF-8): into each output's metadata and manifest");
    }
    command.add_flag("--clock-track", opt.clock_track,
                     "Add a timed-text track showing the recording's local time, one cue a second "
                     "(off in players until chosen)");
    command.add_flag("--srt", opt.srt,
                     "Write OUT.srt beside each output OUT.mp4: the clock cues (the recording's "
                     "local time, one cue a second) as subtitles players load with it");
    command.add_flag("--evidence", opt.evidence,
                     "Write OUT.sha256 (for sha256sum -c) and the manifest OUT.json beside each "
                     "output OUT; check them with verify");
    command.add_option("--split-size", opt.split_size,
                       "Write the job's outputs as parts NAME_001.mp4, ... of at most SIZE bytes "
                       "each, moov included (K, M, G: powers of 1000; Ki, Mi, Gi: of 1024), each "
                       "beginning with a GOP");
    command.add_option("--split-duration", opt.split_duration,
                       "Write the job's outputs as parts of at most DURATION each (30m, 1h30m, "
                       "90s, HH:MM:SS), each beginning with a GOP");
    command.add_option("--sign", opt.sign,
                       "Sign each manifest with this ECDSA P-256 private key (PEM) into "
                       "OUT.json.sig, for openssl dgst -sha256 -verify; implies --evidence");
}

}  // namespace

void add_export_commands(CLI::App& app, cli_context& ctx) {
    auto opt = std::make_shared<export_options>();

    CLI::App* range = app.add_subcommand(
        "export",
        "Export the range from --start to --end (whole seconds, in --tz or local time, true "
        "time with --clock-offset) of DIR to --out; "
        "prints: out_path, progress, description");
    range->add_option("DIR", opt->dir, "Record directory")->required();
    range
        ->add_option("--start", opt->start,
                     "Start: \"YYYY-MM-DD HH:MM:SS\" or YYYY-MM-DDTHH:MM:SS, local time, or "
                     "with Z or +HH:MM / -HH:MM after it")
        ->required();
    range->add_option("--end", opt->end, "End, as --start")->required();
    range->add_option("--out", opt->out, "Output path, taken as typed (no extension added)")
        ->required();
    add_evidence_flags(*range, *opt);
    add_clock_options(*range, ctx);
    add_common_flags(*range, ctx);
    range->callback([opt, &ctx] { ctx.action = [opt, &ctx] { return run_export(*opt, ctx); }; });

    CLI::App* all = app.add_subcommand(
        "export-all",
        "Export the whole span of every record file of DIR (or of those named by --only) into "
        "OUTDIR, named after their start; prints one line per job");
    all->add_option("DIR", opt->dir, "Record directory")->required();
    all->add_option("OUTDIR", opt->out_dir, "Output directory (must exist)")->required();
    all->add_option("--only", opt->only, "Export only this record file (as listed); repeatable");
    all->add_flag("--skip-existing", opt->skip_existing,
                  "Leave a job alone when a finished export of it stands at its name (its "
                  "manifest, or its first instant and span, match); any other file there gives "
                  "the job the next free name");
    add_evidence_flags(*all, *opt);
    add_clock_options(*all, ctx);
    add_common_flags(*all, ctx);
    all->callback([opt, &ctx] { ctx.action = [opt, &ctx] { return run_export_all(*opt, ctx); }; });
}
