// The room kept for moov in front of a job's media data: what the index of
// the range's first GOP takes in moov, times the GOPs of the range, so that
// moov seldom outgrows the room (the finishing step would then open room
// or move the media data) and leaves little of it a free box.
#pragma once

#include <cstdint>

#include "export/export_task.h"

// The bytes of room for the task's range, from its first GOP (len bytes of
// frames as read_frame returns them) and the catalogue's GOP index.
uint64_t index_room(const export_task& task, const uint8_t* gop, uint32_t len);
