// The box buffer: big-endian numbers, boxes opened and closed, and the
// measuring and streaming ways for a moov too large to keep.
#include "mp4/box_buffer.h"

#include <algorithm>
#include <utility>

#include "common/bytes.h"

namespace mp4 {

box_buffer box_buffer::measuring() {
    box_buffer b;
    b.way_ = way::measure;
    return b;
}

box_buffer::box_buffer(std::vector<uint64_t> sizes, box_sink sink)
    : way_(way::stream), sizes_(std::move(sizes)), sink_(std::move(sink)) {}

void box_buffer::hand_on() {
    // After the sink's first error it is not called again, but the bytes are still counted and
    // dropped below, so size() stays right and memory stays bounded.
    if (way_ == way::stream && error == 0 && !bytes.empty())
        error = sink_(bytes.data(), bytes.size());
    handed_ += bytes.size();
    bytes.clear();
}

int box_buffer::flush() {
    if (way_ != way::keep)
        hand_on();
    return error;
}

box_buffer::mark box_buffer::open(const char* type, uint64_t declared) {
    mark m{size(), declared, opened_++};
    uint64_t size_field = declared;
    if (way_ == way::measure) {
        // A container opens before its children but closes after them, so its slot is reserved
        // here to keep open order; close fills it in.
        box_sizes.push_back(0);
    } else if (way_ == way::stream) {
        size_field = m.index < sizes_.size() ? sizes_[m.index] : 0;
        // A zero size means the measuring run never closed this box properly or opened fewer
        // boxes; writing goes on, with only ok recording the mismatch.
        if (size_field == 0 || (declared != 0 && declared != size_field))
            ok = false;
    }
    u32(static_cast<uint32_t>(size_field));
    fourcc(type);
    return m;
}

box_buffer::mark box_buffer::open_full(const char* type, uint8_t version, uint32_t flags,
                                       uint64_t declared) {
    mark m = open(type, declared);
    u8(version);
    u24(flags);
    return m;
}

void box_buffer::close(const mark& m) {
    const uint64_t written = size() - m.start;
    // The mark is taken before the header, so written and declared both include its 8 bytes: an
    // empty plain box counts 8. When measuring, a failure leaves the slot at 0, which open rejects
    // while streaming.
    if ((m.declared != 0 && m.declared != written) || written > UINT32_MAX) {
        ok = false;
        return;
    }
    switch (way_) {
        case way::keep:
            // Kept bytes are never handed on, so handed_ stays 0 and start is a plain index into
            // bytes.
            put_u32_be(bytes.data() + m.start, static_cast<uint32_t>(written));
            break;
        case way::measure:
            box_sizes[m.index] = written;
            break;
        case way::stream:
            // The size field may already have gone to the sink, so it can only be checked here,
            // not patched.
            if (m.index >= sizes_.size() || sizes_[m.index] != written)
                ok = false;
            break;
    }
}

void box_buffer::u16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    append(b, 2);
}

void box_buffer::u24(uint32_t v) {
    const uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    append(b, 3);
}

void box_buffer::u32(uint32_t v) {
    uint8_t b[4];
    put_u32_be(b, v);
    append(b, 4);
}

void box_buffer::u64(uint64_t v) {
    uint8_t b[8];
    put_u64_be(b, v);
    append(b, 8);
}

void box_buffer::fourcc(const char* code) {
    append(reinterpret_cast<const uint8_t*>(code), 4);
}

void box_buffer::zeros(size_t n) {
    while (n > 0) {
        // Pieces keep the buffer under twice spill_bytes: 600 KiB from empty goes as 256, 256 and
        // 88, the last waiting for more bytes or flush.
        const size_t piece = way_ == way::keep ? n : std::min(n, spill_bytes);
        bytes.insert(bytes.end(), piece, 0);
        n -= piece;
        spill();
    }
}

void box_buffer::append(const uint8_t* data, size_t n) {
    bytes.insert(bytes.end(), data, data + n);
    spill();
}

}  // namespace mp4
