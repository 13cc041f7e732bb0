// libFuzzer entry point of one fuzz target; the build names the entry
// function and its header (REC2MP4_FUZZ_ENTRY, REC2MP4_FUZZ_HEADER).
#include <cstddef>
#include <cstdint>

#include REC2MP4_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return REC2MP4_FUZZ_ENTRY(data, size);
}
