// The fuzz entry for record storage: one input is one record file.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads the bytes as a record file and reads every GOP of stream 257 the way
// an export does; aborts when an invariant of the storage breaks. Returns 0.
int fuzz_record_file(const uint8_t* data, size_t size);
