// Encodes record files from a plain description: file header, GOP index,
// GOP headers and frames, little-endian and packed, as a recorder lays them out.
#include "tools/record_writer/record_writer.h"

#include <algorithm>
#include <cstdio>

#include "common/bytes.h"
#include "common/platform.h"

namespace {

constexpr uint32_t header_size = 512;
constexpr uint32_t index_area_entries = 20000;
constexpr uint32_t unfinished_max_len = 67108864;

uint32_t entry_size(uint32_t ver) {
    return ver == 1 ? 24 : 29;
}
uint32_t gop_head_size(uint32_t ver) {
    return ver == 1 ? 21 : 26;
}

// One GOP as it will be written: its frame bytes (already padded or cut to
// frame_len) and the values its header and index entry carry.
struct laid_gop {
    std::vector<uint8_t> bytes;
    uint32_t frame_len = 0;
    uint32_t data_len = 0;
    uint32_t offset = 0;  // position of the first frame header
};

laid_gop lay_out(const rec_gop& gop) {
    laid_gop out;
    out.bytes = gop.raw_data ? *gop.raw_data : encode_frames(gop.frames);
    out.data_len = gop.data_len.value_or(static_cast<uint32_t>(out.bytes.size()));
    out.frame_len = gop.frame_len.value_or(out.data_len);
    out.bytes.resize(out.frame_len, 0);
    return out;
}

void put_gop_header(std::vector<uint8_t>& file, const rec_gop& gop, const laid_gop& laid,
                    uint32_t ver, uint8_t local_no) {
    uint8_t h[26] = {};
    h[0] = gop.local_no.value_or(local_no);
    put_u16_le(h + 1, gop.stream_id);
    put_u32_le(h + 3, laid.frame_len);
    put_u16_le(h + 7, gop.duration);
    put_u64_le(h + 9, gop.pts);
    put_u32_le(h + 17, gop.tag);
    h[21] = gop.flags;
    put_u32_le(h + 22, laid.data_len);
    file.insert(file.end(), h, h + gop_head_size(ver));
}

void put_index_entry(uint8_t* p, const rec_gop& gop, const laid_gop& laid, uint32_t ver) {
    put_u16_le(p + 0, gop.stream_id);
    put_u32_le(p + 2, laid.offset);
    put_u32_le(p + 6, laid.frame_len);
    put_u16_le(p + 10, gop.duration);
    put_u64_le(p + 12, gop.pts);
    put_u32_le(p + 20, gop.tag);
    if (ver != 1) {
        p[24] = gop.flags;
        put_u32_le(p + 25, laid.data_len);
    }
}

}  // namespace

std::vector<uint8_t> encode_frames(const std::vector<rec_frame>& frames) {
    std::vector<uint8_t> out;
    for (const rec_frame& f : frames) {
        uint8_t h[20] = {};
        put_u64_le(h + 0, f.pts);
        h[10] = f.type;
        put_u32_le(h + 12, static_cast<uint32_t>(f.payload.size()));
        out.insert(out.end(), h, h + 20);
        out.insert(out.end(), f.payload.begin(), f.payload.end());
    }
    return out;
}

std::vector<uint8_t> encode_gop(const rec_gop& gop, uint32_t ver, uint8_t local_no) {
    laid_gop laid = lay_out(gop);
    std::vector<uint8_t> out;
    put_gop_header(out, gop, laid, ver, local_no);
    out.insert(out.end(), laid.bytes.begin(), laid.bytes.end());
    return out;
}

std::vector<uint8_t> build_record_file(const rec_file_spec& spec) {
    const uint32_t ver = spec.ver;
    const bool area = spec.index != rec_index::none;
    const uint32_t first_gop =
        area ? header_size + index_area_entries * entry_size(ver) : header_size;
    std::vector<uint8_t> file(first_gop, 0);

    std::vector<laid_gop> laid;
    laid.reserve(spec.gops.size());
    for (const rec_gop& gop : spec.gops) {
        laid.push_back(lay_out(gop));
        laid.back().offset = static_cast<uint32_t>(file.size()) + gop_head_size(ver);
        put_gop_header(file, gop, laid.back(), ver, spec.local_no);
        file.insert(file.end(), laid.back().bytes.begin(), laid.back().bytes.end());
    }
    file.insert(file.end(), spec.trailing.begin(), spec.trailing.end());

    // The index area holds at most 20000 entries; a longer run of GOPs is
    // indexed only up to there, as a recorder would.
    uint16_t gop_num = 0;
    if (spec.index == rec_index::stored) {
        size_t n = std::min<size_t>(spec.gops.size(), index_area_entries);
        for (size_t i = 0; i < n; ++i) {
            put_index_entry(file.data() + header_size + i * entry_size(ver), spec.gops[i], laid[i],
                            ver);
        }
        gop_num = static_cast<uint16_t>(n);
    }

    const uint32_t real = static_cast<uint32_t>(file.size());
    uint8_t* h = file.data();
    put_u32_le(h + 0, spec.flag.value_or(0));
    put_u32_le(h + 4, spec.header_ver.value_or(ver));
    put_u32_le(h + 8, spec.len.value_or(spec.finished ? real : 0));
    put_u32_le(h + 12, spec.max_len.value_or(spec.finished ? real : unfinished_max_len));
    h[16] = spec.local_no;
    put_u32_le(h + 17, spec.index_pos.value_or(area ? header_size : 0));
    put_u16_le(h + 21, spec.gop_num.value_or(gop_num));
    return file;
}

constexpr size_t max_record_file_size = 0x7FFFFFFF;

bool write_record_file(const std::filesystem::path& path, const rec_file_spec& spec) {
    std::vector<uint8_t> bytes = build_record_file(spec);
    // Positions in the format are 32-bit and readers seek with signed 32-bit
    // positions: a larger file would hold GOPs nobody can reach.
    if (bytes.size() > max_record_file_size)
        return false;
    int err = 0;
    std::FILE* f = platform::open_stream(path, "wb", err);
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}
