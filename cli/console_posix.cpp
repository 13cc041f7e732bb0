// The console on POSIX systems: SIGINT as the interrupt flag.
#include <unistd.h>

#include <csignal>

#include "cli/console.h"

namespace console {

namespace {

volatile std::sig_atomic_t interrupt_flag = 0;
struct sigaction previous_action = {};
sigset_t previous_mask;

void on_sigint(int) {
    interrupt_flag = 1;
}

}  // namespace

int run_main(int argc, char** argv, main_function body) {
    return body(argc, argv);
}

void start_interrupt_watch() {
    interrupt_flag = 0;
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    // A read or write cut off by Ctrl-C is carried on, not failed: the
    // running job is to keep what it wrote, not end with an I/O error.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_action);
    // A parent may hand Ctrl-C down blocked; the promise to stop on it holds anyway.
    sigset_t sigint_set;
    sigemptyset(&sigint_set);
    sigaddset(&sigint_set, SIGINT);
    sigprocmask(SIG_UNBLOCK, &sigint_set, &previous_mask);
}

void stop_interrupt_watch() {
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGINT, &previous_action, nullptr);
}

bool interrupted() {
    return interrupt_flag != 0;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

}  // namespace console
