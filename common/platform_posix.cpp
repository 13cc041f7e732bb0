// The platform seam on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

file_handle open_read(const std::filesystem::path& path, int& err) {
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    err = fd < 0 ? last_error() : 0;
    return fd < 0 ? no_file : fd;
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
    id.device = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return 0;
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

int list_dir(const std::filesystem::path& dir, std::vector<dir_entry>& entries, int& err) {
    errno = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        err = last_error();
        return -1;
    }
    const std::string prefix =
        dir.native().empty() || dir.native().back() == '/' ? dir.native() : dir.native() + '/';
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
        if (name == "." || name == "..")
            continue;
        dir_entry entry;
        entry.name = name;
        struct stat st {};
        // stat follows links: a link to a record file counts as the file.
        if (::stat((prefix + name).c_str(), &st) == 0) {
            entry.is_directory = S_ISDIR(st.st_mode);
            entry.is_regular_file = S_ISREG(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return err == 0 ? 0 : -1;
}

int find_dir_entry(const std::filesystem::path& dir, const std::string& name, dir_entry& entry,
                   int& err) {
    errno = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        err = last_error();
        return -1;
    }
    err = 0;
    int found = 1;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0)
                err = errno;
            break;
        }
        if (name != e->d_name || name == "." || name == "..")
            continue;
        entry = dir_entry{};
        entry.name = name;
        struct stat st {};
        if (::stat((dir / name).c_str(), &st) == 0) {
            entry.is_directory = S_ISDIR(st.st_mode);
            entry.is_regular_file = S_ISREG(st.st_mode);
        }
        found = 0;
        break;
    }
    ::closedir(d);
    return err == 0 ? found : -1;
}

bool local_time(int64_t seconds, std::tm& out) {
    const auto t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

int64_t make_local_time(std::tm& fields) {
    return static_cast<int64_t>(std::mktime(&fields));
}

std::string error_text(int err) {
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

}  // namespace platform
