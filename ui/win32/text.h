// UTF-8 texts of the window logic and the UTF-16 texts of the Win32 API.
#pragma once

#include <string>

std::wstring wide_text(const std::string& utf8);
std::string utf8_text(const std::wstring& wide);
