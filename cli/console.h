// What the command-line programs need of the console, one implementation
// per system: the entry with UTF-8 arguments and output, Ctrl-C as a flag,
// and whether standard error is a terminal.
#pragma once

namespace console {

// The program's body, called with the arguments as UTF-8.
using main_function = int (*)(int argc, char** argv);

// The entry of main (POSIX: the arguments as they are) and of wmain
// (Windows: the UTF-16 arguments as UTF-8; standard output and error write
// their bytes unchanged, and a console shows them as UTF-8).
int run_main(int argc, char** argv, main_function body);
int run_main(int argc, wchar_t** argv, main_function body);

// From start to stop, Ctrl-C only sets the flag that interrupted() reads,
// even when the parent handed it down blocked or ignored. Reads and writes
// under way are carried on, not failed.
void start_interrupt_watch();
void stop_interrupt_watch();
bool interrupted();

bool stderr_is_terminal();

}  // namespace console
