// libFuzzer entry point for the bitstream-parser fuzz target.
#include <cstddef>
#include <cstdint>

#include "fuzz/bitstream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_bitstream(data, size);
}
