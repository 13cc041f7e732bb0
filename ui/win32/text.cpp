// The conversions of the platform seam, which keep a name's lone
// surrogates and turn invalid bytes into U+FFFD.
#include "ui/win32/text.h"

#include "common/platform.h"

std::wstring wide_text(const std::string& utf8) {
    return platform::text_path(utf8).native();
}

std::string utf8_text(const std::wstring& wide) {
    return platform::path_text(std::filesystem::path(wide));
}
