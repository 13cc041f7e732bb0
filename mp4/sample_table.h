// A track's sample index as the writer keeps it while the media data
// grows, in about what moov will store of it: each sample's size as a
// variable-length number, decode-time deltas and composition offsets as
// runs, the sync samples after the first one that is none, and the chunks
// as steps of their offsets with their sample counts. Two to four bytes a
// sample where arrays of the plain values took sixteen and more; read back
// in order when moov is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mp4 {

// Bytes appended in blocks that never move, and read back in order. The
// blocks grow from a few hundred bytes to 64 KiB, so that a short track
// costs little and a long one no more than a block beyond its bytes.
class byte_log {
  public:
    // Room for n more bytes (n <= 64) in the last block; false when memory
    // runs out, with nothing changed.
    bool reserve(size_t n);
    // Appends v in 7-bit groups, low first, the high bit marking that more
    // follow: at most 10 bytes, within the room reserve made.
    void put_varint(uint64_t v);
    size_t bytes() const { return bytes_; }

    class reader {
      public:
        explicit reader(const byte_log& log) : log_(&log) {}
        // The next number; reading past the end is a caller's fault.
        uint64_t varint();

      private:
        const byte_log* log_;
        size_t block_ = 0;
        size_t at_ = 0;
    };

  private:
    struct block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t used = 0;
        size_t size = 0;
    };
    std::vector<block> blocks_;
    size_t bytes_ = 0;
};

// Equal values in a row, as stts, ctts and stsc store them.
struct value_run {
    uint64_t count = 0;
    uint64_t value = 0;
};

// One sample as a cursor reads it back.
struct sample_entry {
    uint32_t size = 0;
    int64_t dts = 0;
    uint64_t cts = 0;  // composition offset
};

class sample_table {
  public:
    // Appends a sample whose dts is not before the last one's; a new chunk
    // begins with it at `offset` in the media data when new_chunk (the first
    // sample always begins one). false when memory runs out, with the table
    // unchanged.
    bool append(uint32_t size, int64_t dts, uint32_t cts, bool sync, bool new_chunk,
                uint64_t offset);

    uint32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    int64_t first_dts() const { return first_dts_; }
    int64_t last_dts() const { return last_dts_; }
    // The last delta between two decode times that was not 0; 0 when none.
    uint64_t last_nonzero_delta() const { return last_nonzero_delta_; }
    bool has_cts() const { return has_cts_; }
    uint32_t sync_count() const { return sync_count_; }
    uint64_t chunk_count() const { return chunk_count_; }
    uint64_t last_chunk_offset() const { return chunk_offset_; }
    // Bytes held for the samples, blocks and runs in progress included.
    size_t bytes() const;

    // f(size) for every sample, in order.
    template <class F>
    void for_each_size(F f) const {
        byte_log::reader r(sizes_);
        for (uint32_t i = 0; i < count_; ++i)
            f(static_cast<uint32_t>(r.varint()));
    }
    // f(run) for the count() - 1 deltas between successive decode times.
    template <class F>
    void for_each_delta_run(F f) const {
        for_each_run(deltas_, delta_runs_, open_delta_, f);
    }
    // f(run) for the composition offsets of every sample.
    template <class F>
    void for_each_cts_run(F f) const {
        for_each_run(cts_, cts_runs_, open_cts_, f);
    }
    // f(number) for the 1-based number of every sync sample, in order.
    template <class F>
    void for_each_sync(F f) const {
        for (uint32_t n = 1; n <= sync_prefix_; ++n)
            f(n);
        byte_log::reader r(sync_steps_);
        uint64_t n = sync_prefix_;
        for (uint32_t i = sync_prefix_; i < sync_count_; ++i) {
            n += r.varint();
            f(static_cast<uint32_t>(n));
        }
    }
    // f(offset, samples) for every chunk, in order.
    template <class F>
    void for_each_chunk(F f) const {
        byte_log::reader r(chunks_);
        uint64_t offset = 0;
        for (uint64_t c = 0; c + 1 < chunk_count_; ++c) {
            offset += r.varint();
            f(offset, static_cast<uint32_t>(r.varint()));
        }
        if (chunk_count_ > 0)
            f(chunk_offset_, chunk_samples_);
    }

    // The samples one after the other, with their decode times and
    // composition offsets.
    class cursor {
      public:
        explicit cursor(const sample_table& t);
        // The next sample; at most count() of them.
        sample_entry next();

      private:
        struct run_reader {
            byte_log::reader log;
            uint64_t logged;    // runs in the log
            value_run open;     // the run in progress, after them
            uint64_t read = 0;  // runs taken so far
            value_run now;      // the run being read
            uint64_t left = 0;  // of it
            uint64_t value();
        };
        const sample_table* t_;
        byte_log::reader sizes_;
        run_reader deltas_;
        run_reader cts_;
        uint32_t index_ = 0;
        int64_t dts_ = 0;
    };

  private:
    template <class F>
    static void for_each_run(const byte_log& log, uint64_t logged, const value_run& open, F f) {
        byte_log::reader r(log);
        for (uint64_t i = 0; i < logged; ++i) {
            value_run run;
            run.count = r.varint();
            run.value = r.varint();
            f(run);
        }
        if (open.count > 0)
            f(open);
    }
    // Adds one value to the runs of a log; the room was reserved.
    static void add_to_runs(byte_log& log, uint64_t& logged, value_run& open, uint64_t value);

    byte_log sizes_;
    byte_log deltas_;  // runs of decode-time deltas
    byte_log cts_;     // runs of composition offsets
    byte_log sync_steps_;
    byte_log chunks_;  // (offset step, samples) of every chunk but the last
    uint64_t delta_runs_ = 0;
    uint64_t cts_runs_ = 0;
    value_run open_delta_;
    value_run open_cts_;
    uint32_t count_ = 0;
    int64_t first_dts_ = 0;
    int64_t last_dts_ = 0;
    uint64_t last_nonzero_delta_ = 0;
    bool has_cts_ = false;
    uint32_t sync_prefix_ = 0;  // the first samples, all sync samples
    uint32_t sync_count_ = 0;
    uint32_t last_sync_ = 0;  // the number of the last sync sample
    uint64_t chunk_count_ = 0;
    uint64_t logged_offset_ = 0;  // of the last chunk in the log
    uint64_t chunk_offset_ = 0;   // of the last chunk
    uint32_t chunk_samples_ = 0;  // in the last chunk
};

}  // namespace mp4
