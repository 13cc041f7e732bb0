// The fuzz entry for the bitstream parsers: one input is one frame payload
// or parameter set, as a record file would hand it to the export.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the Annex-B conversions into exactly sized buffers, the decoder
// configuration records, the SPS size parsers, the ADTS PCE reader and
// the elementary-stream splitters on the bytes; aborts when a result
// breaks what callers rely on. Returns 0.
int fuzz_bitstream(const uint8_t* data, size_t size);
