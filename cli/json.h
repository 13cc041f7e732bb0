// Text for the command-line tool's output: JSON strings for --json, and
// names made safe for tab-separated lines and error messages.
#pragma once

#include <string>
#include <string_view>

// The bytes as a quoted JSON string. Valid UTF-8 passes through; quote,
// backslash and control characters are escaped. A byte that is not part of
// a valid UTF-8 sequence is written as the lone low surrogate \udcXX (XX its
// value, 80 to FF): the text stays valid UTF-8 and the original bytes can be
// recovered exactly (Python's "surrogateescape"), where U+FFFD would lose them.
std::string json_string(std::string_view bytes);

// The bytes for a line of text output: control characters (C0 and DEL)
// become \t, \n, \r or \xHH, so that a name holding a tab or a line break
// cannot split a field or a line, nor an escape sequence reach a terminal.
// Every other byte passes unchanged.
std::string escape_controls(std::string_view bytes);
