// The byte buffer that boxes are written into, big-endian, with boxes
// opened and closed in it. It keeps every byte, or, for a moov too large
// to hold, measures the boxes in a first run and then streams them out in
// pieces, each box's size known when it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mp4 {

// Where a streaming buffer hands its bytes: 0, or an error number.
using box_sink = std::function<int(const uint8_t* data, size_t bytes)>;

// A box declared with a size checks at close that it wrote exactly that;
// a container (declared 0) gets its size patched at close, or, streaming,
// written at open from the measuring run.
class box_buffer {
  public:
    // Keeps every byte in `bytes`.
    box_buffer() = default;
    // Keeps no bytes: notes the size of each box at its close, in the
    // order the boxes were opened (box_sizes), and counts the bytes.
    static box_buffer measuring();
    // Writes boxes measured before (`sizes` from a measuring run over the
    // same boxes) and hands their bytes to sink a piece at a time; flush
    // hands on the rest.
    box_buffer(std::vector<uint64_t> sizes, box_sink sink);

    std::vector<uint8_t> bytes;       // the bytes not yet handed on (all, when kept)
    bool ok = true;                   // false once a size disagreed with the bytes written
    int error = 0;                    // the sink's first error
    std::vector<uint64_t> box_sizes;  // measuring: each box's size, in open order

    // Every byte written so far, handed on or not.
    uint64_t size() const { return handed_ + bytes.size(); }
    // Hands what is left to the sink; 0 or its first error.
    int flush();

    struct mark {
        uint64_t start;
        uint64_t declared;
        size_t index;  // of the box in open order
    };
    mark open(const char* type, uint64_t declared = 0);
    mark open_full(const char* type, uint8_t version, uint32_t flags, uint64_t declared = 0);
    void close(const mark& m);

    void u8(uint8_t v) {
        bytes.push_back(v);
        spill();
    }
    void u16(uint16_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void fourcc(const char* code);
    void zeros(size_t n);
    void append(const uint8_t* data, size_t n);

  private:
    enum class way { keep, measure, stream };
    // Hands the bytes on once there are enough of them, unless all are kept.
    void spill() {
        if (way_ != way::keep && bytes.size() >= spill_bytes)
            hand_on();
    }
    void hand_on();

    static constexpr size_t spill_bytes = 256 << 10;
    way way_ = way::keep;
    std::vector<uint64_t> sizes_;  // streaming: from the measuring run
    size_t opened_ = 0;            // boxes opened so far
    box_sink sink_;
    uint64_t handed_ = 0;  // bytes handed on (or, measuring, counted and dropped)
};

}  // namespace mp4
