// An ISO/IEC 14496-12/14 muxer that does all its file access through four
// callbacks (and four optional ones). One H.264/H.265 video track, AAC
// audio and timed text (tx3g); time scale 1000.
//
// Layout after finish: ftyp, moov, mdat. Samples are appended to the media
// data as they come; inside a batch their bytes are gathered into gather
// writes of a few hundred KiB, without copying the large pieces. finish
// puts moov in front of them: in the room kept for it (reserve_index),
// the rest of that room a free box. Where there is no such room and the
// file can open room at its head (insert_room), it does so and fills
// the rest of that room, a multiple of the file's room unit, with a free
// box between moov and mdat: ftyp, moov, free, mdat. Elsewhere it moves the
// media data forward (last block first, 4 MiB at a time, within the same
// file), with no free box. The ways differ only in that box and the chunk
// offsets.
// Timing: a track whose first presentation time is not 0 gets an edit list
// (an empty edit, then the media up to the end of the sample presented
// last), unless the caller presents it its own way (set_presentation);
// the last sample lasts as long as the last non-zero delta before
// it, a lone video sample 40 ms and a lone AAC sample one frame (1024
// samples). Decode times never go back (an earlier dts takes the previous
// one) and pts is at least dts. Every audio sample is a sync sample,
// whatever its flags, and so is every text sample. A text track's last
// sample lasts until the other tracks end (one second when they end
// earlier); text tracks come last in moov, whenever they were added.
// Chapters (set_chapters) become, at finish, a chapter track after every
// other one and a chapter list in udta.
// Chunk offsets are stco, or co64 for a track whose offsets pass 32 bits
// after the move; mdat takes a 64-bit size when it needs one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4/mp4_boxes.h"

// One piece of a gather write: `bytes` bytes at `data`.
struct mp4_io_part {
    const void* data = nullptr;
    size_t bytes = 0;
};

// File callbacks over the task's output file. The last four are optional
// (nullptr when the file offers none).
struct mp4_writer_io {
    int (*read)(void* file, void* buffer, uint64_t bytes);       // 0 when all were read
    int (*write)(void* file, const void* data, uint64_t bytes);  // 0, or non-zero on failure
    int (*seek)(void* file, uint64_t offset);                    // 0, or non-zero on failure
    int64_t (*tell)(void* file);                                 // current position, -1 on failure
    // Opens `bytes` of room (multiples of room_unit) at `offset`, shifting
    // the rest of the file towards its end: 0; mp4_io_unsupported when the
    // file cannot (nothing changed: finish then moves the data); else
    // non-zero. The position afterwards is unspecified.
    int (*insert_room)(void* file, uint64_t offset, uint64_t bytes);
    uint32_t (*room_unit)(void* file);  // a power of two; 4096 when absent or 0
    // Writes the parts one after the other at the current position (at
    // most mp4_io_max_parts of them), as one gather write where the file
    // has it: 0, or non-zero on failure. Without it the writer calls write
    // once per part.
    int (*write_parts)(void* file, const mp4_io_part* parts, size_t count);
    // Allocates disk space for the `bytes` from `offset` without changing
    // the file's size, so that writing there later costs the file system
    // less; the writer asks ahead of the media data it writes and ignores
    // the result.
    int (*reserve_space)(void* file, uint64_t offset, uint64_t bytes);
};

constexpr size_t mp4_io_max_parts = 1024;
// Parts of write_sample_parts this small are copied, never borrowed.
constexpr size_t mp4_copied_part_max = 512;

constexpr int mp4_io_unsupported = -95;

struct mp4_writer;

constexpr uint8_t mp4_object_h264 = 0x21;
constexpr uint8_t mp4_object_h265 = 0x23;
constexpr uint8_t mp4_object_aac = 0x40;
constexpr int mp4_sample_key = 1;  // write_sample flags bit 0: sync sample

constexpr int mp4_error_bad_track = -2;
constexpr size_t max_recording_time_len = 255;
constexpr size_t max_metadata_key_len = 255;
constexpr size_t max_metadata_text_len = 65535;
constexpr size_t max_chapter_title_len = 255;
constexpr int mp4_error_no_memory = -12;

namespace mp4 {

// Writes ftyp and the mdat placeholder at the file's start; nullptr when
// memory runs out or the first write fails. tell is not used.
mp4_writer* create(const mp4_writer_io& io, void* file);
// Keeps `bytes` of room for moov in front of the media data (a free box
// until finish): finish writes moov there when it fits, the rest staying a
// free box, and then neither opens room nor moves the media data. Only
// before the first sample and once; 0, -1 when too late or too large
// (over 1 GiB), else the error the write reported.
int reserve_index(mp4_writer* w, uint64_t bytes);
// Track index >= 0, or negative (-12 when memory runs out, -1 for an object
// type, size or rate out of range or an empty config). config is the
// finished avcC / hvcC payload, written as given, or the
// AudioSpecificConfig.
int add_video_track(mp4_writer* w, uint8_t object_type, int32_t width, int32_t height,
                    const void* config, size_t config_len);
int add_audio_track(mp4_writer* w, uint8_t object_type, int channel_count, int bits_per_sample,
                    int sample_rate, const void* config, size_t config_len);
// A timed-text track (3GPP tx3g, handler "sbtl") over a width x height
// picture, its cues drawn at the bottom; disabled in tkhd, so that players
// show it only when asked. Samples are a 16-bit big-endian length and that
// many bytes of UTF-8. Track index >= 0, -1 for a size out of range, -12.
int add_text_track(mp4_writer* w, int32_t width, int32_t height);
// The wall-clock instant of the recording as ISO 8601 with its UTC offset
// ("2021-12-08T10:00:00+0800"), written at finish as the movie's udta
// ©day text and as the "com.apple.quicktime.creationdate" key of an
// mdta meta box in udta. Empty (the default) writes no udta. 0; -1 for a
// text over max_recording_time_len bytes; -12 when memory runs out.
int set_recording_time(mp4_writer* w, const std::string& iso_text);
// A further key of that metadata with its UTF-8 text ("case", "C-42"),
// after the creation date, in the order added; ffprobe and mediainfo show
// them under the key's name. 0; -1 for an empty key, a key over
// max_metadata_key_len or a text over max_metadata_text_len bytes; -12.
int add_metadata(mp4_writer* w, const std::string& key, const std::string& text);
// The instant the movie was recorded, ms since 1970 (UTC), as the creation
// time of mvhd, tkhd and mdhd; their modification time stays the moment
// the writer was made, which is also the creation time until this is
// called. 0; -1 without a writer.
int set_creation_time(mp4_writer* w, uint64_t unix_ms);
// Presents the track as one edit from movie time empty_ms: its media from
// media_start (on the track's own timeline, as its samples' times were
// given) for duration ms, cut where its media ends (0: to the end). Without
// it a track is presented from its first sample at that sample's time.
// The samples before media_start stay in the file (the pictures a decoder
// needs) but are not shown. 0; -2 bad track; -12 no memory.
int set_presentation(mp4_writer* w, int track, uint64_t empty_ms, uint64_t media_start,
                     uint64_t duration);
// The movie's chapters, in order of their start in movie time (ms), written
// at finish twice, as the readers look for them: a chapter track
// (QuickTime text, handler "text", off in tkhd, after every other track)
// that the video track references by tref/chap, its samples the titles;
// and the list udta/chpl (at most 255 chapters there). Empty: none. 0; -1
// for a title over max_chapter_title_len bytes or starts out of order;
// -12 no memory.
int set_chapters(mp4_writer* w, const std::vector<mp4::chapter_mark>& chapters);
// 0; -2 bad track; -12 no memory; -1 for a sample over 4 GiB or without
// data; else the first error a callback reported, returned by every later
// call. A sample of size 0 is indexed and writes nothing. The data is
// copied or written before the call returns.
int write_sample(mp4_writer* w, int track, const void* data, size_t bytes, int64_t pts, int64_t dts,
                 int flags);
// One sample made of the parts, one after the other (a length prefix and
// the bytes of a NAL unit, say), with the results of write_sample; the
// sample's size is the sum of theirs. Parts of at most
// mp4_copied_part_max bytes are copied at once; inside a batch the bytes
// of larger parts are only borrowed, and must stay unchanged until
// end_batch (or finish) returns; outside a batch they are written before
// the call returns.
int write_sample_parts(mp4_writer* w, int track, const mp4_io_part* parts, size_t count,
                       int64_t pts, int64_t dts, int flags);
// Between begin_batch and end_batch the writer gathers the samples' bytes
// into gather writes (write_parts) of a few hundred KiB instead of writing
// each sample on its own, and borrows the large parts of write_sample_parts.
// end_batch writes what is still gathered: 0, or the first error a
// callback reported. Batches do not nest.
void begin_batch(mp4_writer* w);
int end_batch(mp4_writer* w);
// Writes what a batch still gathers, then moov in front of mdat (in the
// reserved room, opening room or moving the media data), fixes mdat's size
// and releases the handle. 0 on success, non-zero when any write or seek
// failed.
int finish(mp4_writer* w);

}  // namespace mp4
