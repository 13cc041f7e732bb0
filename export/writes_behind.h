// Writes behind the export: the bytes of the output's gather writes are
// copied into a few buffers that a second thread writes out, so that the
// file system's work on them overlaps the reading and converting of the
// next samples. Owned by a caller that wants the thread (the command
// line) and lent to its outputs one after the other; the window writes in
// its own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mp4/mp4_writer.h"

class writes_behind {
  public:
    // Writes to `file` (or to the one attached later) at its position,
    // which nobody else moves until drain; the thread starts with the
    // first queued byte.
    explicit writes_behind(std::FILE* file = nullptr);
    ~writes_behind();  // drain, then the thread ends
    writes_behind(const writes_behind&) = delete;
    writes_behind& operator=(const writes_behind&) = delete;

    std::FILE* file() const { return file_; }
    // Writes to `file` from now on: what was queued for the file before is
    // written first, and an error it met is forgotten. Nothing changes when
    // `file` is the one attached.
    void attach(std::FILE* file);
    // Copies the parts' bytes for writing: 0, or the error of an earlier
    // write (then nothing more is written). Where no thread or buffers can
    // be had, the bytes are written before it returns.
    int queue(const mp4_io_part* parts, size_t count);
    // Returns when every byte queued so far is written and the file's
    // position is after it: 0, or the first error.
    int drain();

  private:
    struct buffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t used = 0;
    };
    void run();
    void hand_over_filling();  // with the lock held
    // The buffers and the thread, with the lock held; false when memory or
    // a thread cannot be had.
    bool start();

    std::FILE* file_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<buffer>> free_;
    std::vector<std::unique_ptr<buffer>> queued_;  // in file order
    std::unique_ptr<buffer> filling_;
    bool writing_ = false;  // the thread holds a buffer
    bool in_line_ = false;  // no thread: queue writes at once
    bool stop_ = false;
    int error_ = 0;
    std::thread thread_;
};
