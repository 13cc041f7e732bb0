// The fuzz entry for the MP4 writer: one input is a program of tracks and
// samples.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the bytes as a track mix (an H.264 or H.265 video track, an AAC
// track, in either order, with their sizes, rates and configurations) and
// a run of samples (track, size up to 4 GiB, decode and presentation
// times, key flag), drives the writer with them through an io that keeps
// only the file's first megabytes and its positions, so that outputs far
// past 4 GiB cost nothing, and checks the finished file: ftyp, moov and
// mdat cover it, mdat's size form fits, and every track's sample table
// holds exactly the samples given, at the offsets they were written to.
// Aborts when a check fails. Returns 0.
int fuzz_mp4_writer(const uint8_t* data, size_t size);
