// The writing thread and the buffers it shares with the export: filled in
// file order by queue, written by the thread one at a time, and handed
// back empty.
#include "export/writes_behind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "common/platform.h"

namespace {

// Four buffers of 1 MiB: enough for the thread never to wait while the
// export fills the next, little enough to stay in the processor's cache.
constexpr size_t buffer_bytes = 1 << 20;
constexpr size_t buffer_count = 4;

// Writes bytes at the stream's position: one gather write of one span, or
// stdio where the system has none. 0, or the error number.
int write_out(std::FILE* file, const uint8_t* bytes, size_t size) {
    const platform::byte_span span{bytes, size};
    int err = 0;
    if (platform::write_stream_spans(file, &span, 1, err) == 0)
        return 0;
    if (err != ENOTSUP)
        return err;
    errno = 0;
    if (std::fwrite(bytes, 1, size, file) != size)
        return errno != 0 ? errno : EIO;
    return 0;
}

}  // namespace

writes_behind::writes_behind(std::FILE* file) : file_(file) {}

writes_behind::~writes_behind() {
    drain();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void writes_behind::attach(std::FILE* file) {
    if (file == file_)
        return;
    drain();
    std::lock_guard<std::mutex> hold(lock_);
    file_ = file;
    error_ = 0;
}

bool writes_behind::start() {
    try {
        for (size_t i = 0; i < buffer_count; ++i) {
            auto b = std::make_unique<buffer>();
            b->bytes = std::make_unique_for_overwrite<uint8_t[]>(buffer_bytes);
            free_.push_back(std::move(b));
        }
        queued_.reserve(buffer_count);
        thread_ = std::thread([this] { run(); });
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void writes_behind::hand_over_filling() {
    if (filling_ && filling_->used > 0) {
        queued_.push_back(std::move(filling_));
        changed_.notify_all();
    }
}

int writes_behind::queue(const mp4_io_part* parts, size_t count) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable() && !in_line_ && !start())
            in_line_ = true;
        if (error_ != 0)
            return error_;
    }
    // Without buffers or thread the bytes are written here and now.
    for (size_t i = 0; in_line_ && i < count && error_ == 0; ++i)
        error_ = write_out(file_, static_cast<const uint8_t*>(parts[i].data), parts[i].bytes);
    if (in_line_)
        return error_;
    // filling_ is this thread's alone; the lock guards the lists.
    for (size_t i = 0; i < count; ++i) {
        const auto* from = static_cast<const uint8_t*>(parts[i].data);
        size_t left = parts[i].bytes;
        while (left > 0) {
            if (!filling_) {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [this] { return !free_.empty() || error_ != 0; });
                if (error_ != 0)
                    return error_;
                filling_ = std::move(free_.back());
                free_.pop_back();
            }
            const size_t n = std::min(left, buffer_bytes - filling_->used);
            std::memcpy(filling_->bytes.get() + filling_->used, from, n);
            filling_->used += n;
            from += n;
            left -= n;
            if (filling_->used == buffer_bytes) {
                std::lock_guard<std::mutex> hold(lock_);
                hand_over_filling();
            }
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    return error_;
}

int writes_behind::drain() {
    std::unique_lock<std::mutex> hold(lock_);
    hand_over_filling();
    changed_.wait(hold, [this] { return queued_.empty() && !writing_; });
    return error_;
}

void writes_behind::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return !queued_.empty() || stop_; });
        if (queued_.empty())
            return;
        std::unique_ptr<buffer> b = std::move(queued_.front());
        queued_.erase(queued_.begin());
        writing_ = true;
        const bool failed = error_ != 0;
        hold.unlock();
        const int rc = failed ? 0 : write_out(file_, b->bytes.get(), b->used);
        hold.lock();
        if (rc != 0 && error_ == 0)
            error_ = rc;
        b->used = 0;
        free_.push_back(std::move(b));
        writing_ = false;
        changed_.notify_all();
    }
}
