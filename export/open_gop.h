// Whether a GOP is open: its first pictures are decoded from pictures of
// the GOP before it, so that a part of a split job that begins with it
// needs that GOP too.
#pragma once

#include <cstdint>

// The GOP's frames (len bytes at gop, as read from a record file): true
// when its first picture is an H.264 picture that is not IDR, an H.265
// picture that is no random access point, or an H.265 CRA picture with
// skipped leading (RASL) pictures after it. An IDR or BLA picture, or a
// CRA with none, begins a closed GOP (leading pictures of a BLA are never
// shown); so does a GOP without a picture.
bool gop_is_open(const uint8_t* gop, uint32_t len);
