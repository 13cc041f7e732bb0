// The platform seam on Windows: wide-character paths throughout, record
// files shared so that a recorder can keep writing them, 64-bit sizes and
// positions, the C runtime's 64-bit local time. Error numbers are the C
// runtime's errno values, mapped from the Win32 codes, so callers and their
// log lines see the same numbers on every system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/platform.h"
#include "common/utf8.h"

namespace platform {

namespace {

int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_BROKEN_PIPE:
            return EPIPE;
        default:
            return EIO;
    }
}

int last_error() {
    return errno_of(GetLastError());
}

int last_errno() {
    return errno != 0 ? errno : EIO;
}

HANDLE handle_of(file_handle file) {
    return reinterpret_cast<HANDLE>(file);
}

// What a path leads to, following reparse points: attributes, size,
// volume and file index. Opening with no access rights still allows the
// query and never conflicts with another process's sharing.
bool query_file(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info, DWORD& type,
                int& err) {
    const HANDLE h =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return false;
    }
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    err = ok ? 0 : last_error();
    type = GetFileType(h);
    CloseHandle(h);
    return ok;
}

// The directory test of the record-directory scan: the attribute word of a
// directory, alone or with read-only, hidden, system and archive. A
// directory with any other attribute bit is not a plain directory for the
// scan; it is not a regular file either, so it is left out all the same.
bool is_plain_directory(unsigned attrib) {
    return (attrib >= 0x10 && attrib <= 0x17) || (attrib >= 0x30 && attrib <= 0x37);
}

void append_utf16(std::wstring& out, uint32_t c) {
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
        return;
    }
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 | (c >> 10));
    out += static_cast<wchar_t>(0xDC00 | (c & 0x3FF));
}

}  // namespace

namespace {

file_id id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return file_id{info.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool is_disk_file(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(h) == FILE_TYPE_DISK &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

file_handle open_read(const std::filesystem::path& path, int& err) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        // A directory refuses to be opened as a file.
        if (err == EACCES && platform::is_directory(path))
            err = error_not_regular_file;
        return no_file;
    }
    // A pipe or a device opened by name is no record file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || !is_disk_file(h, info)) {
        CloseHandle(h);
        err = error_not_regular_file;
        return no_file;
    }
    err = 0;
    return reinterpret_cast<file_handle>(h);
}

void close_file(file_handle file) {
    if (file != no_file)
        CloseHandle(handle_of(file));
}

int seek(file_handle file, uint64_t pos, int& err) {
    err = 0;
    if (pos > static_cast<uint64_t>(INT64_MAX)) {
        err = EINVAL;
        return -1;
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(pos);
    if (!SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)) {
        err = last_error();
        return -1;
    }
    return 0;
}

int64_t read(file_handle file, void* buf, std::size_t len, int& err) {
    err = 0;
    // One ReadFile takes a 32-bit count; a shorter read is allowed anyway.
    const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    DWORD got = 0;
    if (!ReadFile(handle_of(file), buf, want, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE)
            return 0;
        err = errno_of(code);
        return -1;
    }
    return static_cast<int64_t>(got);
}

int file_size(const std::filesystem::path& path, uint64_t& size, int& err) {
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = 0;
    if (!query_file(path, info, type, err))
        return -1;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 0;
}

int file_identity(const std::filesystem::path& path, file_id& id, int& err) {
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    if (!query_file(path, info, type, err)) {
        // A device (NUL, COM1, AUX.mp4) opens but has no file information:
        // it is there all the same, and never a file's id.
        if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE)
            return -1;
        id = file_id{};
        err = 0;
        return 0;
    }
    id = id_of(info);
    return 0;
}

int status_of(file_handle file, file_status& status, int& err) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_of(file), &info)) {
        err = last_error();
        return -1;
    }
    err = 0;
    status.id = id_of(info);
    status.is_regular = is_disk_file(handle_of(file), info);
    status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.modified =
        static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime);
    return 0;
}

file_handle take_lock(const std::filesystem::path& path, int& err) {
    // As on POSIX: the lock counts only while the name still leads to the
    // locked file, which its last holder removes as it lets go.
    constexpr int tries = 16;
    for (int i = 0; i < tries; ++i) {
        // FILE_FLAG_OPEN_REPARSE_POINT: a link planted at the name is
        // opened itself, never followed.
        const HANDLE h = CreateFileW(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err = last_error();
            return no_file;
        }
        BY_HANDLE_FILE_INFORMATION held{};
        if (!GetFileInformationByHandle(h, &held) || !is_disk_file(h, held) ||
            (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(h);
            err = error_not_regular_file;
            return no_file;
        }
        OVERLAPPED at{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            const DWORD code = GetLastError();
            CloseHandle(h);
            err =
                code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EAGAIN : errno_of(code);
            return no_file;
        }
        BY_HANDLE_FILE_INFORMATION named{};
        DWORD type = 0;
        int ignored = 0;
        if (query_file(path, named, type, ignored) && id_of(named) == id_of(held)) {
            err = 0;
            return reinterpret_cast<file_handle>(h);
        }
        CloseHandle(h);
    }
    err = EAGAIN;
    return no_file;
}

void release_lock(const std::filesystem::path& path, file_handle lock) {
    if (lock == no_file)
        return;
    BY_HANDLE_FILE_INFORMATION held{};
    BY_HANDLE_FILE_INFORMATION named{};
    DWORD type = 0;
    int ignored = 0;
    if (GetFileInformationByHandle(handle_of(lock), &held) &&
        query_file(path, named, type, ignored) && id_of(named) == id_of(held)) {
        DeleteFileW(path.c_str());
    }
    CloseHandle(handle_of(lock));
}

bool is_regular_file(const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = 0;
    int err = 0;
    return query_file(path, info, type, err) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && type == FILE_TYPE_DISK;
}

bool is_directory(const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = 0;
    int err = 0;
    return query_file(path, info, type, err) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool name_exists(const std::filesystem::path& path) {
    // The attributes of a link itself, not of what it leads to.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::FILE* open_stream(const std::filesystem::path& path, const char* mode, int& err) {
    std::wstring wide_mode;
    for (const char* m = mode; *m; ++m)
        wide_mode += static_cast<wchar_t>(static_cast<unsigned char>(*m));
    errno = 0;
    std::FILE* f = _wfopen(path.c_str(), wide_mode.c_str());
    err = f ? 0 : last_errno();
    return f;
}

std::FILE* create_stream(const std::filesystem::path& path, int& err) {
    // CREATE_NEW fails on any existing name, a link included, and opens
    // nothing that was there.
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = last_error();
        return nullptr;
    }
    errno = 0;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        err = last_errno();
        CloseHandle(h);
        DeleteFileW(path.c_str());
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "w+b");
    if (!f) {
        err = last_errno();
        _close(fd);
        DeleteFileW(path.c_str());
        return nullptr;
    }
    err = 0;
    return f;
}

int seek_stream(std::FILE* file, uint64_t pos, int& err) {
    err = 0;
    if (pos > static_cast<uint64_t>(INT64_MAX)) {
        err = EINVAL;
        return -1;
    }
    errno = 0;
    if (_fseeki64(file, static_cast<__int64>(pos), SEEK_SET) != 0) {
        err = last_errno();
        return -1;
    }
    return 0;
}

int64_t tell_stream(std::FILE* file) {
    return static_cast<int64_t>(_ftelli64(file));
}

file_handle stream_file(std::FILE* file) {
    const intptr_t h = _get_osfhandle(_fileno(file));
    return h == -1 ? no_file : static_cast<file_handle>(h);
}

int insert_room(std::FILE* file, uint64_t, uint64_t, int& err) {
    // No Windows file system inserts room into a file without copying: the
    // caller moves the data itself. The stream is flushed as promised.
    err = std::fflush(file) != 0 ? last_errno() : ENOTSUP;
    return -1;
}

uint32_t stream_block_size(std::FILE*) {
    // The unit of insert_room, which Windows never does.
    return 4096;
}

int reserve_stream_space(std::FILE*, uint64_t, uint64_t, int& err) {
    // An allocation past the end (FileAllocationInfo) is not asked for: the
    // writes allocate as they go, as they did before.
    err = ENOTSUP;
    return -1;
}

int trim_stream_space(std::FILE* file, int& err) {
    // Nothing was reserved; the stream is flushed as promised.
    err = 0;
    errno = 0;
    if (std::fflush(file) != 0) {
        err = last_errno();
        return -1;
    }
    return 0;
}

int write_stream_spans(std::FILE*, const byte_span*, std::size_t, int& err) {
    // No gather write that would save a copy: the caller writes the spans
    // through stdio.
    err = ENOTSUP;
    return -1;
}

int remove_file(const std::filesystem::path& path, int& err) {
    err = 0;
    errno = 0;
    if (_wremove(path.c_str()) != 0) {
        err = last_errno();
        return -1;
    }
    return 0;
}

int rename_file(const std::filesystem::path& from, const std::filesystem::path& to, int& err) {
    err = 0;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        err = last_error();
        return -1;
    }
    return 0;
}

int rename_new(const std::filesystem::path& from, const std::filesystem::path& to, int& err) {
    err = 0;
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
        err = last_error();
        return -1;
    }
    return 0;
}

int list_dir(const std::filesystem::path& dir, std::vector<dir_entry>& entries, int& err) {
    std::wstring pattern = dir.native();
    if (pattern.empty() || !is_path_separator(pattern.back()))
        pattern += L'\\';
    pattern += L'*';
    _wfinddata64_t found{};
    errno = 0;
    const intptr_t search = _wfindfirst64(pattern.c_str(), &found);
    if (search == -1) {
        err = last_errno();
        return -1;
    }
    err = 0;
    do {
        if (std::wcscmp(found.name, L".") == 0 || std::wcscmp(found.name, L"..") == 0)
            continue;
        dir_entry entry;
        entry.name = path_text(std::filesystem::path(found.name));
        entry.is_directory = is_plain_directory(found.attrib);
        entry.is_regular_file = (found.attrib & FILE_ATTRIBUTE_DIRECTORY) == 0;
        entries.push_back(std::move(entry));
        errno = 0;
    } while (_wfindnext64(search, &found) == 0);
    // The search ends with ENOENT once every entry was returned.
    if (errno != 0 && errno != ENOENT)
        err = errno;
    _findclose(search);
    return err == 0 ? 0 : -1;
}

int find_dir_entry(const std::filesystem::path& dir, const std::string& name, dir_entry& entry,
                   int& err) {
    // The listing tells each entry's kind without a call of its own.
    std::vector<dir_entry> entries;
    if (list_dir(dir, entries, err) != 0)
        return -1;
    for (dir_entry& e : entries) {
        if (e.name == name) {
            entry = std::move(e);
            return 0;
        }
    }
    return 1;
}

bool local_time(int64_t seconds, std::tm& out) {
    // The 64-bit functions cover 1970 to the end of the year 3000 (UTC).
    const __time64_t t = seconds;
    return _localtime64_s(&out, &t) == 0;
}

int64_t make_local_time(std::tm& fields) {
    return static_cast<int64_t>(_mktime64(&fields));
}

bool keeps_zone_files() {
    return false;
}

int read_zone_file(const std::string&, std::vector<uint8_t>& bytes, int& err) {
    bytes.clear();
    err = ENOENT;
    return -1;
}

std::string local_zone_name() {
    if (const wchar_t* tz = _wgetenv(L"TZ"); tz && *tz)
        return path_text(std::filesystem::path(tz));
    DYNAMIC_TIME_ZONE_INFORMATION info{};
    if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID)
        return "";
    return path_text(std::filesystem::path(std::wstring(info.TimeZoneKeyName)));
}

std::string error_text(int err) {
    if (err == error_not_regular_file)
        return "not a regular file";
    // The numbers are errno values (mapped from Win32 codes where the
    // system gave one); a value outside the C runtime's table gets the
    // system's own text.
    const char* text = std::strerror(err);
    if (text && std::strcmp(text, "Unknown error") != 0)
        return text;
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring wide = n ? std::wstring(buf, n) : L"error " + std::to_wstring(err);
    if (buf)
        LocalFree(buf);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    return path_text(std::filesystem::path(wide));
}

// UTF-16 to UTF-8. A lone surrogate, which Windows allows in file names,
// gets the three-byte form of its value, so that text_path turns the text
// back into the same name.
std::string path_text(const std::filesystem::path& path) {
    const std::wstring& w = path.native();
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(w[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
            const uint32_t low = static_cast<uint16_t>(w[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, c);
    }
    return out;
}

// UTF-8 (with the three-byte surrogates of path_text) to UTF-16; a byte
// that starts no valid sequence becomes U+FFFD.
std::filesystem::path text_path(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        int len = 0;
        uint32_t c = 0;
        uint32_t min = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            c = b & 0x1Fu;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            c = b & 0x0Fu;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07u;
            min = 0x10000;
        }
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cont = p[i + static_cast<std::size_t>(k)];
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3Fu);
        }
        if (!ok || c < min || c > 0x10FFFF) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        append_utf16(out, c);
        i += static_cast<std::size_t>(len);
    }
    return std::filesystem::path(out);
}

namespace {

constexpr const wchar_t* settings_key = L"Software\\rec2mp4";

}  // namespace

std::string read_setting(const std::string& name) {
    const std::wstring value_name = text_path(name).native();
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, settings_key, value_name.c_str(), RRF_RT_REG_SZ, &type,
                     nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return "";
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, settings_key, value_name.c_str(), RRF_RT_REG_SZ, &type,
                     value.data(), &bytes) != ERROR_SUCCESS) {
        return "";
    }
    value.resize(std::wcslen(value.c_str()));
    return path_text(std::filesystem::path(value));
}

int write_setting(const std::string& name, const std::string& value, int& err) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, settings_key, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        const std::wstring wide = text_path(value).native();
        rc = RegSetValueExW(key, text_path(name).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wide.c_str()),
                            static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
        err = EIO;
        return -1;
    }
    return 0;
}

}  // namespace platform
