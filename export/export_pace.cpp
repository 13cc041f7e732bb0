// The pace of the running export, measured between steps.
#include "export/export_pace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/range_totals.h"
#include "export/task_list.h"

namespace {

// A job's speed counts once it has run this long; before that the run's
// speed stands in, so that a job's first GOP does not show a wild figure.
constexpr double min_job_seconds = 0.25;
// Marks a task whose range was not looked up yet; 0 cannot, as a range may hold no bytes.
constexpr uint64_t unknown = UINT64_MAX;

double seconds_between(export_pace::clock::time_point from, export_pace::clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

uint64_t export_pace::range_bytes(size_t task) {
    // Growing keeps the figures already cached by task index, so each range is totalled once and
    // later calls only read it.
    if (range_bytes_.size() < export_tasks.tasks.size())
        range_bytes_.resize(export_tasks.tasks.size(), unknown);
    if (range_bytes_[task] == unknown) {
        const export_task& t = *export_tasks.tasks[task];
        range_bytes_[task] = index_totals(t.start_pts, t.end_pts).bytes;
    }
    return range_bytes_[task];
}

// Sums over finished jobs too, so the run's speed spans job changes.
uint64_t export_pace::bytes_read() const {
    uint64_t sum = 0;
    for (const auto& t : export_tasks.tasks)
        sum += t->bytes_read;
    return sum;
}

void export_pace::start(clock::time_point now) {
    if (started_)
        return;
    started_ = true;
    run_start_ = now;
    run_bytes_at_start_ = bytes_read();
}

pace_figures export_pace::measure(clock::time_point now) {
    pace_figures f;
    const int current = export_tasks.current;
    if (!started_ || current < 0 || current >= task_count())
        return f;
    f.job = current + 1;
    f.jobs = task_count();
    const uint64_t read = bytes_read();
    const export_task& task = *export_tasks.tasks[static_cast<size_t>(current)];
    // The first measure after current moved on sets the new job's baseline.
    if (job_ != current) {
        // The first job runs from the start; a later one counts from here,
        // with what it had read by then.
        job_start_ = job_ < 0 ? run_start_ : now;
        job_bytes_at_start_ = job_ < 0 ? 0 : task.bytes_read;
        job_ = current;
    }
    const double run_seconds = seconds_between(run_start_, now);
    const double job_seconds = seconds_between(job_start_, now);
    const double run_speed =
        run_seconds > 0 ? static_cast<double>(read - run_bytes_at_start_) / run_seconds : 0;
    const double job_speed =
        job_seconds >= min_job_seconds
            ? static_cast<double>(task.bytes_read - job_bytes_at_start_) / job_seconds
            : run_speed;
    // Without progress there is no speed to divide by; known stays false, though job and jobs are
    // already set.
    if (job_speed <= 0 || run_speed <= 0)
        return f;
    f.known = true;
    f.bytes_per_second = job_speed;
    const uint64_t range = range_bytes(static_cast<size_t>(current));
    // The unsigned subtraction would wrap if more was read than the index total, so that case
    // counts as nothing left.
    const uint64_t job_left = range > task.bytes_read ? range - task.bytes_read : 0;
    uint64_t all_left = job_left;
    for (size_t i = static_cast<size_t>(current) + 1; i < export_tasks.tasks.size(); ++i)
        all_left += range_bytes(i);
    // The running job is timed at its own speed, the whole at the run's: with 100 MB left here at
    // 50 MB/s and 300 MB in later jobs at a run speed of 40 MB/s, that gives 2 s and 10 s.
    f.job_seconds_left = static_cast<double>(job_left) / job_speed;
    f.all_seconds_left = static_cast<double>(all_left) / run_speed;
    return f;
}

std::string duration_left_text(double seconds) {
    // Rounds up, so 0.2 s still shows 0:01 and 0:00 appears only when nothing is left; a negative
    // value counts as 0.
    const auto s = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
    char text[32];
    if (s >= 3600) {
        // 3723 s gives 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3: "1:02:03".
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

std::string pace_text(const pace_figures& f) {
    if (!f.known)
        return "";
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.1f MB/s", f.bytes_per_second / 1e6);
    std::string text = std::string(speed) + ", " + duration_left_text(f.job_seconds_left) + " left";
    // For the last job no later ranges are added, so a total would only repeat the job's own
    // remainder.
    if (f.job < f.jobs) {
        text += "; job " + std::to_string(f.job) + " of " + std::to_string(f.jobs) + ", " +
                duration_left_text(f.all_seconds_left) + " left in all";
    }
    return text;
}
