// JSON text for the command-line tool's --json output.
#pragma once

#include <string>
#include <string_view>

// The bytes as a quoted JSON string. Valid UTF-8 passes through; quote,
// backslash and control characters are escaped. A byte that is not part of
// a valid UTF-8 sequence is written as the lone low surrogate \udcXX (XX its
// value, 80 to FF): the text stays valid UTF-8 and the original bytes can be
// recovered exactly (Python's "surrogateescape"), where U+FFFD would lose them.
std::string json_string(std::string_view bytes);
