// libFuzzer entry point for the record-file fuzz target.
#include <cstddef>
#include <cstdint>

#include "fuzz/record_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_record_file(data, size);
}
