// The platform seam on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "common/platform.h"

namespace platform {

namespace {

int last_error() {
    return errno != 0 ? errno : EIO;
}

int fd_of(file_handle file) {
    return static_cast<int>(file);
}

// The systems' several words for "this file system cannot".
int unsupported_as_enotsup(int err) {
    return err == EOPNOTSUPP || err == ENOSYS || err == ENOTTY ? ENOTSUP : err;
}

// The stream's descriptor with its buffer written out; -1 with err.
int flushed_fd(std::FILE* file, int& err) {
    errno = 0;
    if (std::fflush(file) != 0) {
        err = last_error();
        return -1;
    }
    return fileno(file);
}

}  // namespace

namespace {

file_id id_of(const struct stat& st) {
    return file_id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Opens path with O_NONBLOCK among the flags (a FIFO without a writer
// would make a plain open wait for one) and keeps it only when the open
// file is a regular one; its status in st. -1 with err.
int open_regular(const std::filesystem::path& path, int flags, struct stat& st, int& err) {
    errno = 0;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = last_error();
        return -1;
    }
    st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISREG(st.st_mode) ? last_error() : error_not_regular_file;
        ::close(fd);
        return -1;
    }
    err = 0;
    return fd;
}

}  // namespace

file_handle open_read(const std::filesystem::path& path, int& err) {
    struct stat st {};
    const int fd = open_regular(path, O_RDONLY, st, err);
    if (fd < 0)
        return no_file;
    // Reads of a regular file do not wait anyway; the flag goes for what
    // a reader of the descriptor might expect.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    err = 0;
    return fd;
}

void close_file(file_handle file) {
    if (file != no_file)
        ::close(fd_of(file));
}

int seek(file_handle file, uint64_t pos, int& err) {
    err = 0;
    if (pos > static_cast<uint64_t>(INT64_MAX)) {
        err = EINVAL;
        return -1;
    }
    if (::lseek(fd_of(file), static_cast<off_t>(pos), SEEK_SET) < 0) {
        err = last_error();
        return -1;
    }
    return 0;
}

int64_t read(file_handle file, void* buf, std::size_t len, int& err) {
    err = 0;
    const ssize_t n = ::read(fd_of(file), buf, len);
    if (n < 0) {
        err = last_error();
        return -1;
    }
    return n;
}

int file_size(const std::filesystem::path& path, uint64_t& size, int& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = last_error();
        return -1;
    }
    err = 0;
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int file_identity(const std::filesystem::path& path, file_id& id, int& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = last_error();
        return -1;
    }
    err = 0;
    id = id_of(st);
    return 0;
}

int status_of(file_handle file, file_status& status, int& err) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) {
        err = last_error();
        return -1;
    }
    err = 0;
    status.id = id_of(st);
    status.is_regular = S_ISREG(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    status.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
}

file_handle take_lock(const std::filesystem::path& path, int& err) {
    // The last holder removes the file as it lets go; one that opened it
    // just before then holds a lock on a file without a name, so the lock
    // counts only while the name still leads to the locked file.
    constexpr int tries = 16;
    for (int i = 0; i < tries; ++i) {
        struct stat held {};
        const int fd = open_regular(path, O_RDONLY | O_CREAT | O_NOFOLLOW, held, err);
        if (fd < 0)
            return no_file;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // A file system without locks (some network and FUSE ones)
            // cannot keep two exports apart, but must not stop one.
            const int lock_err = errno;
            if (lock_err == ENOLCK || unsupported_as_enotsup(lock_err) == ENOTSUP ||
                lock_err == EINVAL) {
                err = 0;
                return fd;
            }
            err = lock_err == EWOULDBLOCK ? EAGAIN : last_error();
            ::close(fd);
            return no_file;
        }
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && id_of(named) == id_of(held)) {
            err = 0;
            return fd;
        }
        ::close(fd);
    }
    err = EAGAIN;
    return no_file;
}

void release_lock(const std::filesystem::path& path, file_handle lock) {
    if (lock == no_file)
        return;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_of(lock), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        id_of(named) == id_of(held)) {
        ::unlink(path.c_str());
    }
    ::close(fd_of(lock));
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool name_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::FILE* open_stream(const std::filesystem::path& path, const char* mode, int& err) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), mode);
    err = f ? 0 : last_error();
    return f;
}

int seek_stream(std::FILE* file, uint64_t pos, int& err) {
    err = 0;
    if (pos > static_cast<uint64_t>(INT64_MAX)) {
        err = EINVAL;
        return -1;
    }
    errno = 0;
    if (fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0) {
        err = last_error();
        return -1;
    }
    return 0;
}

int64_t tell_stream(std::FILE* file) {
    return static_cast<int64_t>(ftello(file));
}

file_handle stream_file(std::FILE* file) {
    const int fd = fileno(file);
    return fd < 0 ? no_file : fd;
}

std::FILE* create_stream(const std::filesystem::path& path, int& err) {
    errno = 0;
    // O_EXCL refuses any existing name and never follows a link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = last_error();
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb+");
    if (!f) {
        err = last_error();
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    err = 0;
    return f;
}

int insert_room(std::FILE* file, uint64_t offset, uint64_t bytes, int& err) {
    err = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX) || bytes > static_cast<uint64_t>(INT64_MAX)) {
        err = EINVAL;
        return -1;
    }
    const int fd = flushed_fd(file, err);
    if (fd < 0)
        return -1;
#if defined(__linux__) && defined(FALLOC_FL_INSERT_RANGE)
    if (::fallocate(fd, FALLOC_FL_INSERT_RANGE, static_cast<off_t>(offset),
                    static_cast<off_t>(bytes)) != 0) {
        err = unsupported_as_enotsup(last_error());
        return -1;
    }
    return 0;
#else
    err = ENOTSUP;
    return -1;
#endif
}

uint32_t stream_block_size(std::FILE* file) {
    constexpr uint32_t fallback = 4096;
    struct statvfs vfs {};
    if (::fstatvfs(fileno(file), &vfs) != 0 || vfs.f_bsize == 0 || vfs.f_bsize > (1u << 24))
        return fallback;
    return static_cast<uint32_t>(vfs.f_bsize);
}

int reserve_stream_space(std::FILE* file, uint64_t offset, uint64_t bytes, int& err) {
    err = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX) ||
        bytes > static_cast<uint64_t>(INT64_MAX) - offset) {
        err = EINVAL;
        return -1;
    }
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (::fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(bytes)) != 0) {
        err = unsupported_as_enotsup(last_error());
        return -1;
    }
    return 0;
#else
    (void)file;
    err = ENOTSUP;
    return -1;
#endif
}

int trim_stream_space(std::FILE* file, int& err) {
    const int fd = flushed_fd(file, err);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = last_error();
        return -1;
    }
    // Cutting a regular file at its own size frees the blocks past its end;
    // a file that holds no more blocks than its size needs is left as it is.
    const auto held = static_cast<uint64_t>(st.st_blocks) * 512;
    const auto needed = static_cast<uint64_t>(st.st_size) + static_cast<uint64_t>(st.st_blksize);
    if (S_ISREG(st.st_mode) && held > needed && ::ftruncate(fd, st.st_size) != 0) {
        err = last_error();
        return -1;
    }
    return 0;
}

int write_stream_spans(std::FILE* file, const byte_span* spans, std::size_t count, int& err) {
    constexpr std::size_t batch = IOV_MAX < 1024 ? IOV_MAX : 1024;
    const int fd = flushed_fd(file, err);
    if (fd < 0)
        return -1;
    iovec iov[batch];
    std::size_t next = 0;  // first span not yet in iov
    std::size_t filled = 0;
    std::size_t first = 0;  // first entry of iov not yet written
    for (;;) {
        while (filled < batch && next < count) {
            if (spans[next].size > 0) {
                iov[filled].iov_base = const_cast<void*>(spans[next].data);
                iov[filled].iov_len = spans[next].size;
                ++filled;
            }
            ++next;
        }
        if (first == filled)
            break;
        errno = 0;
        const ssize_t n = ::writev(fd, iov + first, static_cast<int>(filled - first));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // ENOTSUP would tell the caller that nothing was written.
            err = errno == ENOTSUP ? EIO : last_error();
            return -1;
        }
        // A short write leaves the rest of iov to go.
        auto left = static_cast<std::size_t>(n);
        while (first < filled && left >= iov[first].iov_len)
            left -= iov[first++].iov_len;
        if (first < filled) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        } else {
            first = filled = 0;
        }
    }
    // The stream's buffer is empty since the flush, so stdio goes on from
    // the descriptor's position. (Seeking the stream there would make the
    // C library read a block of the file back.)
    return 0;
}

int remove_file(const std::filesystem::path& path, int& err) {
    err = 0;
    if (::unlink(path.c_str()) != 0) {
        err = last_error();
        return -1;
    }
    return 0;
}

int rename_file(const std::filesystem::path& from, const std::filesystem::path& to, int& err) {
    err = 0;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        err = last_error();
        return -1;
    }
    return 0;
}

int rename_new(const std::filesystem::path& from, const std::filesystem::path& to, int& err) {
    errno = 0;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        err = 0;
        return 0;
    }
    err = last_error();
    if (unsupported_as_enotsup(err) != ENOTSUP && err != EINVAL)
        return -1;
#endif
    // A file system without that flag: a second name refuses an existing
    // one as well, and the first then goes.
    errno = 0;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        err = 0;
        return 0;
    }
    err = last_error();
    if (err == EEXIST)
        return -1;
    // One without hard links either: the name is looked at just before.
    if (name_exists(to)) {
        err = EEXIST;
        return -1;
    }
    return rename_file(from, to, err);
}

namespace {

// Calls on_name(name) for each entry of dir but "." and "..", until it
// returns false: 0, or -1 with err.
template <class OnName>
int walk_dir(const std::filesystem::path& dir, int& err, OnName on_name) {
    errno = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        err = last_error();
        return -1;
    }
    err = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0)
                err = errno;
            break;
        }
        const std::string name = e->d_name;
        if (name != "." && name != ".." && !on_name(name))
            break;
    }
    ::closedir(d);
    return err == 0 ? 0 : -1;
}

// The entry `name` of the directory `prefix` ends: stat follows links, so
// a link to a record file counts as the file.
dir_entry entry_of(const std::string& prefix, const std::string& name) {
    dir_entry entry;
    entry.name = name;
    struct stat st {};
    if (::stat((prefix + name).c_str(), &st) == 0) {
        entry.is_directory = S_ISDIR(st.st_mode);
        entry.is_regular_file = S_ISREG(st.st_mode);
    }
    return entry;
}

std::string dir_prefix(const std::filesystem::path& dir) {
    return dir.native().empty() || dir.native().back() == '/' ? dir.native() : dir.native() + '/';
}

}  // namespace

int list_dir(const std::filesystem::path& dir, std::vector<dir_entry>& entries, int& err) {
    const std::string prefix = dir_prefix(dir);
    return walk_dir(dir, err, [&](const std::string& name) {
        entries.push_back(entry_of(prefix, name));
        return true;
    });
}

int find_dir_entry(const std::filesystem::path& dir, const std::string& name, dir_entry& entry,
                   int& err) {
    bool found = false;
    const int rc = walk_dir(dir, err, [&](const std::string& listed) {
        found = listed == name;
        return !found;
    });
    if (rc != 0)
        return -1;
    if (!found)
        return 1;
    entry = entry_of(dir_prefix(dir), name);
    return 0;
}

bool local_time(int64_t seconds, std::tm& out) {
    const auto t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

int64_t make_local_time(std::tm& fields) {
    return static_cast<int64_t>(std::mktime(&fields));
}

bool keeps_zone_files() {
    return true;
}

int read_zone_file(const std::string& name, std::vector<uint8_t>& bytes, int& err) {
    constexpr off_t max_size = 1 << 20;
    const char* dir = std::getenv("TZDIR");
    const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
    errno = 0;
    // Without blocking: a FIFO planted under the name must not hold us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err = last_error();
        return -1;
    }
    struct stat st {};
    err = 0;
    if (::fstat(fd, &st) != 0)
        err = last_error();
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (st.st_size > max_size)
        err = EFBIG;
    if (err == 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                err = n < 0 ? last_error() : EIO;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return err == 0 ? 0 : -1;
}

std::string local_zone_name() {
    if (const char* tz = std::getenv("TZ"); tz && *tz)
        return tz[0] == ':' ? tz + 1 : tz;
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n <= 0)
        return "";
    const std::string link(target, static_cast<std::size_t>(n));
    const std::string marker = "zoneinfo/";
    const std::size_t at = link.rfind(marker);
    return at == std::string::npos ? "" : link.substr(at + marker.size());
}

std::string error_text(int err) {
    if (err == error_not_regular_file)
        return "not a regular file";
    char buf[256];
    // The GNU variant returns the text, which may or may not be buf.
    return strerror_r(err, buf, sizeof buf);
}

std::string path_text(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path text_path(const std::string& text) {
    return std::filesystem::path(text);
}

namespace {

std::filesystem::path settings_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path dir;
    if (config && *config) {
        dir = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        dir = std::filesystem::path(home) / ".config";
    }
    return dir / "rec2mp4" / "settings";
}

// A value on one line: backslash and line breaks escaped.
std::string escape_value(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape_value(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The store's lines as name and escaped value, in file order.
std::vector<std::pair<std::string, std::string>> read_settings_lines() {
    std::vector<std::pair<std::string, std::string>> lines;
    std::FILE* f = std::fopen(settings_path().c_str(), "rb");
    if (!f)
        return lines;
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        at = end + 1;
    }
    return lines;
}

}  // namespace

std::string read_setting(const std::string& name) {
    for (const auto& [key, value] : read_settings_lines()) {
        if (key == name)
            return unescape_value(value);
    }
    return "";
}

int write_setting(const std::string& name, const std::string& value, int& err) {
    const std::filesystem::path path = settings_path();
    if (path.empty()) {
        err = ENOENT;
        return -1;
    }
    std::vector<std::pair<std::string, std::string>> lines = read_settings_lines();
    bool found = false;
    for (auto& [key, old] : lines) {
        if (key == name) {
            old = escape_value(value);
            found = true;
        }
    }
    if (!found)
        lines.emplace_back(name, escape_value(value));
    std::string text;
    for (const auto& [key, escaped] : lines)
        text += key + "=" + escaped + "\n";
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Written beside and renamed over, so a reader never sees half a store.
    std::filesystem::path part = path;
    part += ".part";
    std::filesystem::remove(part, ec);
    std::FILE* f = create_stream(part, err);
    if (!f)
        return -1;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        err = errno != 0 ? errno : EIO;
        std::filesystem::remove(part, ec);
        return -1;
    }
    return rename_file(part, path, err);
}

}  // namespace platform
