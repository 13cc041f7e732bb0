// The compact sample index: the byte log's blocks and numbers, appending a
// sample to the table, and the cursor that reads the samples back.
#include "mp4/sample_table.h"

#include <algorithm>
#include <new>

namespace mp4 {
namespace {

// Each sample is spread over five append-only logs, and the newest run of deltas, run of offsets
// and chunk stay in plain fields until a different value or a new chunk closes them. Readers
// therefore take the logged entries first and the open one last. Every put_varint relies on an
// earlier reserve on the same log, which append does for all five before it writes.
constexpr size_t first_block_bytes = 256;
constexpr size_t max_block_bytes = 64 << 10;
constexpr size_t varint_max = 10;
constexpr size_t run_max = 2 * varint_max;  // a run closed: its count and value

}  // namespace

bool byte_log::reserve(size_t n) {
    if (!blocks_.empty() && blocks_.back().size - blocks_.back().used >= n)
        return true;
    // The unused tail of the old block is abandoned, so a number never straddles two blocks and
    // the reader can decode it from one pointer.
    const size_t size =
        blocks_.empty() ? first_block_bytes : std::min(max_block_bytes, blocks_.back().size * 2);
    try {
        block b;
        b.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        b.size = size;
        blocks_.push_back(std::move(b));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// 300 (0x12C) is stored as 0xAC, 0x02: the low seven bits with the high bit set, then the
// remaining 2.
void byte_log::put_varint(uint64_t v) {
    block& b = blocks_.back();
    const size_t before = b.used;
    while (v >= 0x80) {
        b.bytes[b.used++] = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    b.bytes[b.used++] = static_cast<uint8_t>(v);
    bytes_ += b.used - before;
}

uint64_t byte_log::reader::varint() {
    // Compares with used, not size, because a block may end with room nobody filled.
    while (at_ == log_->blocks_[block_].used) {
        ++block_;
        at_ = 0;
    }
    const uint8_t* p = log_->blocks_[block_].bytes.get();
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t x = p[at_++];
        v |= static_cast<uint64_t>(x & 0x7F) << shift;
        if ((x & 0x80) == 0)
            return v;
    }
}

// A run is logged only once a different value ends it: deltas 40, 40, 40, 20 log the pair (3, 40)
// and leave (1, 20) open.
void sample_table::add_to_runs(byte_log& log, uint64_t& logged, value_run& open, uint64_t value) {
    if (open.count > 0 && open.value == value) {
        ++open.count;
        return;
    }
    if (open.count > 0) {
        log.put_varint(open.count);
        log.put_varint(open.value);
        ++logged;
    }
    open = value_run{1, value};
}

bool sample_table::append(uint32_t size, int64_t dts, uint32_t cts, bool sync, bool new_chunk,
                          uint64_t offset) {
    // Room first, so that the table changes only once nothing can fail.
    if (!sizes_.reserve(varint_max) || !deltas_.reserve(run_max) || !cts_.reserve(run_max) ||
        !sync_steps_.reserve(varint_max) || !chunks_.reserve(run_max)) {
        // Blocks already added for the other logs stay, but they hold no numbers and serve the
        // next append.
        return false;
    }
    sizes_.put_varint(size);
    if (count_ == 0) {
        first_dts_ = dts;
    } else {
        const auto delta = static_cast<uint64_t>(dts - last_dts_);
        add_to_runs(deltas_, delta_runs_, open_delta_, delta);
        if (delta != 0)
            last_nonzero_delta_ = delta;
    }
    last_dts_ = dts;
    add_to_runs(cts_, cts_runs_, open_cts_, cts);
    if (cts != 0)
        has_cts_ = true;
    const uint32_t number = count_ + 1;
    if (sync) {
        // True only while every earlier sample was a sync sample. Sync samples 1, 2, 5 and 9 give
        // a prefix of 2 and the logged steps 3 and 4.
        if (sync_prefix_ == count_)
            ++sync_prefix_;
        else
            sync_steps_.put_varint(number - last_sync_);
        last_sync_ = number;
        ++sync_count_;
    }
    if (new_chunk || chunk_count_ == 0) {
        // The previous chunk is logged only now because its sample count was not final before.
        if (chunk_count_ > 0) {
            chunks_.put_varint(chunk_offset_ - logged_offset_);
            chunks_.put_varint(chunk_samples_);
            logged_offset_ = chunk_offset_;
        }
        chunk_offset_ = offset;
        chunk_samples_ = 0;
        ++chunk_count_;
    }
    ++chunk_samples_;
    count_ = number;
    return true;
}

size_t sample_table::bytes() const {
    return sizeof *this + sizes_.bytes() + deltas_.bytes() + cts_.bytes() + sync_steps_.bytes() +
           chunks_.bytes();
}

// The run counts and open runs are copied here, so the table must not grow while a cursor reads
// it, and must outlive it.
sample_table::cursor::cursor(const sample_table& t)
    : t_(&t),
      sizes_(t.sizes_),
      deltas_{byte_log::reader(t.deltas_), t.delta_runs_, t.open_delta_, 0, {}, 0},
      cts_{byte_log::reader(t.cts_), t.cts_runs_, t.open_cts_, 0, {}, 0},
      dts_(t.first_dts_) {}

uint64_t sample_table::cursor::run_reader::value() {
    while (left == 0) {
        if (read < logged) {
            now.count = log.varint();
            now.value = log.varint();
        } else if (read == logged) {
            now = open;
        } else {
            return 0;  // past the last run: the caller read too far
        }
        ++read;
        left = now.count;
    }
    --left;
    return now.value;
}

sample_entry sample_table::cursor::next() {
    sample_entry e;
    if (index_ >= t_->count_)
        return e;
    e.size = static_cast<uint32_t>(sizes_.varint());
    // The first sample has no delta; its time is the first_dts_ that dts_ started from.
    if (index_ > 0)
        dts_ += static_cast<int64_t>(deltas_.value());
    e.dts = dts_;
    e.cts = cts_.value();
    ++index_;
    return e;
}

}  // namespace mp4
