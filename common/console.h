// What the command-line programs need of the console, one implementation
// per system: the entry with UTF-8 arguments and output, Ctrl-C (and the
// other stop signals) as a flag, and whether standard error is a terminal
// and how wide.
#pragma once

namespace console {

// The program's body, called with the arguments as UTF-8.
using main_function = int (*)(int argc, char** argv);

// The entry of main (POSIX: the arguments as they are; SIGPIPE and
// SIGXFSZ ignored, so that a reader that went away or a file size limit
// fails a write instead of killing the program) and of wmain (Windows:
// the UTF-16 arguments as UTF-8; standard output and error write their
// bytes unchanged, and a console shows them as UTF-8).
int run_main(int argc, char** argv, main_function body);
int run_main(int argc, wchar_t** argv, main_function body);

// From start to stop, Ctrl-C (on POSIX also SIGTERM and SIGHUP, which
// end a program as a terminal closes or a service stops) only sets the
// flag that interrupted() reads, even when the parent handed it down
// blocked. One the parent handed down ignored (nohup, trap '' INT, a
// process started with Ctrl-C ignored) stays ignored. Reads and writes
// under way are carried on, not failed.
void start_interrupt_watch();
void stop_interrupt_watch();
bool interrupted();
// The exit code after a stop: 128 + the signal's number on POSIX (130
// Ctrl-C, 143 SIGTERM, 129 SIGHUP), 130 on Windows.
int interrupt_exit_code();

bool stderr_is_terminal();
// The width of the terminal on standard error, in columns; 80 when it
// cannot be told.
int stderr_columns();

}  // namespace console
