// The fuzz entry for the whole export path: one input is one record file,
// exported whole into an MP4 held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads the bytes as the only record file of the catalogue, exports its
// whole span step by step as the export window does, with the MP4 writer
// over an in-memory file, and checks the MP4: its top-level boxes cover
// the file, and the sample tables of its tracks place exactly the samples
// that were written, byte for byte. Aborts when a check fails. Returns 0.
int fuzz_export_path(const uint8_t* data, size_t size);
