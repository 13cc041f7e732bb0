// Decoders for the packed little-endian structures of a record file.
#include "storage/record_format.h"

#include "common/bytes.h"

// Turns raw bytes into the format's structs by reading each field at a fixed offset, so neither
// struct padding nor the host's byte order matters. The same version must go to the size functions
// and the decoders, and any value but 1 is treated as version 2. Buffer lengths are not checked
// here.
uint32_t index_entry_size(uint32_t ver) {
    return ver == 1 ? 24 : 29;
}

uint32_t gop_header_size(uint32_t ver) {
    return ver == 1 ? 21 : 26;
}

uint32_t first_gop_pos(uint32_t ver, uint32_t index_pos) {
    if (index_pos != index_area_pos)
        return file_header_size;
    // The index area counts at full size however few entries are used: 512 + 20000 * 29 = 580512.
    return file_header_size + max_gop_num * index_entry_size(ver);
}

gop_index_entry decode_index_entry(const uint8_t* p, uint32_t ver) {
    gop_index_entry e;
    e.stream_id = read_u16_le(p + 0);
    e.offset = read_u32_le(p + 2);
    e.frame_len = read_u32_le(p + 6);
    e.duration = read_u16_le(p + 10);
    e.pts = read_u64_le(p + 12);
    e.tag = read_u32_le(p + 20);
    // A version 1 entry ends at byte 24, so p[24] would already belong to whatever follows it.
    if (ver == 1) {
        e.flags = 0;
        e.data_len = e.frame_len;
    } else {
        e.flags = p[24];
        e.data_len = read_u32_le(p + 25);
    }
    return e;
}

gop_header decode_gop_header(const uint8_t* p, uint32_t ver) {
    gop_header h;
    h.local_no = p[0];
    h.stream_id = read_u16_le(p + 1);
    h.frame_len = read_u32_le(p + 3);
    h.duration = read_u16_le(p + 7);
    h.pts = read_u64_le(p + 9);
    h.tag = read_u32_le(p + 17);
    if (ver == 1) {
        h.flags = 0;
        h.data_len = h.frame_len;
    } else {
        h.flags = p[21];
        h.data_len = read_u32_le(p + 22);
    }
    return h;
}

frame_header decode_frame_header(const uint8_t* p) {
    frame_header f;
    f.pts = read_u64_le(p + 0);
    // Bytes 8, 9, 11 and 16 to 19 are skipped.
    f.type = p[10];
    f.payload_len = read_u32_le(p + 12);
    return f;
}
