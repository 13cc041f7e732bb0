// The console on POSIX systems: SIGINT, SIGTERM and SIGHUP as the interrupt
// flag, unless they were ignored at the start; SIGPIPE and SIGXFSZ ignored;
// the width of the terminal.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

#include "common/console.h"

namespace console {

namespace {

constexpr int exit_signal_base = 128;
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t stop_signal_count = sizeof stop_signals / sizeof stop_signals[0];

volatile std::sig_atomic_t interrupt_signal = 0;  // the signal that came, 0 none
struct sigaction previous_actions[stop_signal_count] = {};
sigset_t previous_mask;

void on_stop_signal(int signo) {
    interrupt_signal = signo;
}

}  // namespace

int run_main(int argc, char** argv, main_function body) {
    // A write past the file size limit (ulimit -f) fails with EFBIG and
    // ends that job with its error, and a write to a pipe whose reader has
    // gone fails with EPIPE, after which nothing more is printed; neither
    // kills the program in the middle of a job.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    return body(argc, argv);
}

void start_interrupt_watch() {
    interrupt_signal = 0;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    // A read or write cut off by the signal is carried on, not failed: the
    // running job is to keep what it wrote, not end with an I/O error.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < stop_signal_count; ++i) {
        // A signal the caller had ignored (nohup, trap '' INT) stays
        // ignored: whoever started the program asked not to be stopped.
        sigaction(stop_signals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN)
            continue;
        sigaction(stop_signals[i], &action, nullptr);
        sigaddset(&set, stop_signals[i]);
    }
    // A parent may hand the signals down blocked; the promise to stop on
    // them holds anyway.
    sigprocmask(SIG_UNBLOCK, &set, &previous_mask);
}

void stop_interrupt_watch() {
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    for (std::size_t i = 0; i < stop_signal_count; ++i)
        sigaction(stop_signals[i], &previous_actions[i], nullptr);
}

bool interrupted() {
    return interrupt_signal != 0;
}

int interrupt_exit_code() {
    return exit_signal_base + (interrupt_signal != 0 ? interrupt_signal : SIGINT);
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

int stderr_columns() {
    constexpr int fallback = 80;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return fallback;
    return size.ws_col;
}

}  // namespace console
