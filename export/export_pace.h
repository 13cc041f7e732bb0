// How fast the export goes and how long it has left: the bytes of record
// data read so far against what the catalogue's indexes hold for each
// job's range. The export window's status line and the command line's
// progress line show it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct pace_figures {
    bool known = false;           // enough was read to tell a speed
    double bytes_per_second = 0;  // record data read by the running job
    double job_seconds_left = 0;
    double all_seconds_left = 0;  // the running job and those after it
    int job = 0;                  // the running job, counted from 1
    int jobs = 0;
};

// Watches the process-wide task list between steps.
class export_pace {
  public:
    using clock = std::chrono::steady_clock;
    // The export begins (its first step is about to run): the time from
    // which its speed counts. Later calls change nothing.
    void start(clock::time_point now);
    // The figures at `now`; nothing known before start or while no job
    // runs.
    pace_figures measure(clock::time_point now);

  private:
    uint64_t range_bytes(size_t task);
    uint64_t bytes_read() const;

    bool started_ = false;
    clock::time_point run_start_;
    uint64_t run_bytes_at_start_ = 0;
    int job_ = -1;
    clock::time_point job_start_;
    uint64_t job_bytes_at_start_ = 0;
    std::vector<uint64_t> range_bytes_;  // per task, UINT64_MAX until looked up
};

// "0:07", "12:34", "1:02:03".
std::string duration_left_text(double seconds);
// "52.1 MB/s, 0:07 left", with "; job 2 of 12, 1:05 left in all" when
// jobs follow; empty while nothing is known.
std::string pace_text(const pace_figures& f);
