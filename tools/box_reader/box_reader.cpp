// MP4 box walking and sample-table decoding for structural checks.
#include "tools/box_reader/box_reader.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "common/bytes.h"

namespace boxes {
namespace {

// Where the children of a container start, counted from its payload.
struct container_kind {
    std::string_view type;
    uint64_t skip;  // fixed fields before the first child
};

// Only types listed here are descended into: children() gives nothing for others, so a find() path
// through one ends without a result. The skips cover version, flags and counts, as the 4 + 4 bytes
// of stsd, or the fixed part of a sample entry.
constexpr container_kind containers[] = {
    {"moov", 0},
    {"trak", 0},
    {"mdia", 0},
    {"minf", 0},
    {"stbl", 0},
    {"dinf", 0},
    {"edts", 0},
    {"udta", 0},
    {"tref", 0},
    {"gmhd", 0},
    {"stsd", 8},
    {"dref", 8},
    {"avc1", 78},
    {"hvc1", 78},
    {"mp4a", 28},
    {"tx3g", 38},
    {"meta", 4},
    {"ilst", 0},
    {std::string_view("\0\0\0\1", 4), 0},  // the ilst item of metadata key 1
};

// Boxes laid end to end in [begin, end).
std::vector<box> parse_run(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end,
                           std::string* error) {
    // Damage does not discard what came before it: the boxes read up to that point are returned,
    // and the error text, if wanted, says where the run stopped.
    std::vector<box> out;
    uint64_t pos = begin;
    while (pos + 8 <= end) {
        box b;
        b.offset = pos;
        b.size = read_u32_be(bytes.data() + pos);
        b.header = 8;
        if (b.size == 1) {
            // A long header that is cut off leaves the loop with pos short of end, so it is
            // reported as stray bytes below.
            if (pos + 16 > end)
                break;
            // A 32-bit size of 1 means the real size follows the type as 64 bits, which makes the
            // header 16 bytes long.
            b.size = read_u64_be(bytes.data() + pos + 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = end - pos;  // runs to the end of its parent
        }
        // A size below the header's would stop pos from moving past the header, and size 0 has
        // been replaced already. Comparing with end - pos avoids the overflow that pos + size
        // could have with a huge 64-bit size.
        if (b.size < b.header || b.size > end - pos) {
            if (error) {
                std::ostringstream s;
                s << "box at " << pos << " has size " << b.size << " with " << (end - pos)
                  << " bytes left";
                *error = s.str();
            }
            break;
        }
        b.type.assign(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
        out.push_back(b);
        pos += b.size;
    }
    // Written only when no message is there yet, so the more exact size error is kept. The
    // caller's string has to be empty on entry for this one to appear.
    if (pos != end && error && error->empty()) {
        *error = "stray bytes at " + std::to_string(pos);
    }
    return out;
}

// A box's payload as a bounded cursor.
struct reader {
    // A reference, so the buffer must outlive the reader; pos and end are offsets into the whole
    // buffer, not into the payload.
    const std::vector<uint8_t>& bytes;
    uint64_t pos;
    uint64_t end;
    // Once false it stays false, and later reads give 0 without moving. Callers can therefore read
    // a series of fields and test ok once at the end.
    bool ok = true;
    bool has(uint64_t n) {
        // pos moves only after this check and so never passes end, which keeps the unsigned
        // subtraction from wrapping.
        if (end - pos < n)
            ok = false;
        return ok;
    }
    uint32_t u32() {
        if (!has(4))
            return 0;
        pos += 4;
        return read_u32_be(bytes.data() + pos - 4);
    }
    uint64_t u64() {
        if (!has(8))
            return 0;
        pos += 8;
        return read_u64_be(bytes.data() + pos - 8);
    }
    void skip(uint64_t n) {
        if (has(n))
            pos += n;
    }
};

reader open(const std::vector<uint8_t>& bytes, const box& b) {
    return {bytes, b.payload(), b.end()};
}

// Count of entries in a full box, refused when it exceeds what is left.
uint32_t entry_count(reader& r, uint64_t entry_bytes) {
    r.skip(4);  // version and flags
    const uint32_t n = r.u32();
    // Multiplied in 64 bits: 0x40000000 entries of 4 bytes would wrap to 0 in 32. On refusal the
    // count is 0 and ok is false, so the caller's loop does nothing and its final test of ok
    // fails.
    if (!r.has(static_cast<uint64_t>(n) * entry_bytes))
        return 0;
    return n;
}

bool fail(std::string* error, const std::string& what) {
    if (error)
        *error = what;
    return false;
}

bool read_chunk_offsets(const std::vector<uint8_t>& bytes, const std::string& stbl, sample_table& t,
                        std::vector<uint64_t>& chunks) {
    box co = find(bytes, stbl + "/stco");
    // Provisional until co64 is looked up: if neither box exists the function fails. When both
    // exist, stco is used.
    t.has_co64 = !co.found();
    if (t.has_co64)
        co = find(bytes, stbl + "/co64");
    if (!co.found())
        return false;
    reader r = open(bytes, co);
    const uint32_t n = entry_count(r, t.has_co64 ? 8 : 4);
    for (uint32_t i = 0; i < n; ++i)
        chunks.push_back(t.has_co64 ? r.u64() : r.u32());
    return r.ok;
}

// Sizes from stsz; a table whose samples would span more than data_limit
// bytes is refused before anything is allocated for it.
bool read_sizes(const std::vector<uint8_t>& bytes, const std::string& stbl, sample_table& t,
                uint64_t data_limit) {
    box stsz = find(bytes, stbl + "/stsz");
    if (!stsz.found())
        return false;
    reader r = open(bytes, stsz);
    r.skip(4);
    // A nonzero value is the size of every sample, and no table follows; zero means one 32-bit
    // size per sample.
    const uint32_t fixed = r.u32();
    const uint32_t n = r.u32();
    if (fixed == 0 && !r.has(static_cast<uint64_t>(n) * 4))
        return false;
    // With a fixed size the box's length does not bound n, so a tiny box could ask for billions of
    // entries. With a limit of 1000 and samples of 300 bytes, 3 are accepted and 4 refused.
    if (fixed != 0 && static_cast<uint64_t>(n) > data_limit / fixed)
        return false;
    for (uint32_t i = 0; i < n && r.ok; ++i)
        t.sizes.push_back(fixed != 0 ? fixed : r.u32());
    return r.ok;
}

// Sample offsets from the chunk offsets, stsc runs and sizes.
bool place_samples(const std::vector<uint8_t>& bytes, const std::string& stbl, sample_table& t,
                   const std::vector<uint64_t>& chunks) {
    box stsc = find(bytes, stbl + "/stsc");
    if (!stsc.found())
        return false;
    reader r = open(bytes, stsc);
    const uint32_t n = entry_count(r, 12);
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk (1-based), samples per chunk
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t first = r.u32();
        const uint32_t per = r.u32();
        r.skip(4);
        if (!runs.empty() && first <= runs.back().first)
            return false;  // runs go up, or the walk below could not follow them
        runs.emplace_back(first, per);
    }
    size_t sample = 0;
    size_t run = 0;  // the last run starting at or before the chunk
    // Zero until a run applies, so chunks before the first run hold no samples.
    uint32_t per = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        // Runs number chunks from 1 and c counts from 0. With runs (1, 3) and (3, 1) and four
        // chunks, the first two hold 3 samples each and the last two 1 each, 8 in all.
        while (run < runs.size() && runs[run].first <= c + 1)
            per = runs[run++].second;
        uint64_t pos = chunks[c];
        for (uint32_t k = 0; k < per && sample < t.sizes.size(); ++k, ++sample) {
            t.offsets.push_back(pos);
            // Samples of one chunk lie end to end, so each offset is the previous one plus its
            // size.
            pos += t.sizes[sample];
        }
    }
    // Chunks that hold fewer samples than there are sizes fail here; room left over after the last
    // sample is accepted.
    return r.ok && t.offsets.size() == t.sizes.size();
}

bool read_times(const std::vector<uint8_t>& bytes, const std::string& stbl, sample_table& t) {
    box stts = find(bytes, stbl + "/stts");
    if (!stts.found())
        return false;
    reader r = open(bytes, stts);
    const uint32_t n = entry_count(r, 8);
    uint64_t time = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t count = r.u32();
        const uint32_t delta = r.u32();
        // Lets the list grow to one more than the number of sizes, so an excess is noticed without
        // following a huge count. With 5 samples and a count of 4000000000 it stops at 6 entries,
        // and 6 != 5 fails. The sizes must have been read before.
        for (uint32_t k = 0; k < count && t.times.size() <= t.sizes.size(); ++k) {
            t.times.push_back(time);
            t.durations.push_back(delta);
            time += delta;
        }
    }
    return r.ok && t.times.size() == t.sizes.size();
}

bool read_sync(const std::vector<uint8_t>& bytes, const std::string& stbl, sample_table& t) {
    box stss = find(bytes, stbl + "/stss");
    t.has_stss = stss.found();
    // A missing stss is valid and means that every sample is a sync sample, as is_sync() answers.
    if (!t.has_stss)
        return true;
    reader r = open(bytes, stss);
    const uint32_t n = entry_count(r, 4);
    for (uint32_t i = 0; i < n; ++i)
        t.sync.push_back(r.u32());
    return r.ok;
}

bool read_header_boxes(const std::vector<uint8_t>& bytes, const std::string& trak,
                       sample_table& t) {
    box hdlr = find(bytes, trak + "/mdia/hdlr");
    box mdhd = find(bytes, trak + "/mdia/mdhd");
    if (!hdlr.found() || !mdhd.found())
        return false;
    reader h = open(bytes, hdlr);
    // Version, flags and a 4-byte field come before the four-character handler type.
    h.skip(8);
    if (!h.has(4))
        return false;
    t.handler.assign(reinterpret_cast<const char*>(bytes.data() + h.pos), 4);
    reader m = open(bytes, mdhd);
    if (!m.has(1))
        return false;
    // Peeked without moving the cursor. Version 1 stores creation and modification time in 8 bytes
    // each, 16 to skip, version 0 in 4 each, 8 to skip; the duration widens likewise.
    const bool v1 = bytes[m.pos] == 1;
    m.skip(4);
    m.skip(v1 ? 16 : 8);
    t.timescale = m.u32();
    t.media_duration = v1 ? m.u64() : m.u32();
    return m.ok;
}

bool read_edits(const std::vector<uint8_t>& bytes, const std::string& trak, sample_table& t) {
    box elst = find(bytes, trak + "/edts/elst");
    t.has_elst = elst.found();
    t.media_time = 0;
    if (!t.has_elst)
        return true;
    reader r = open(bytes, elst);
    if (!r.has(1))
        return false;
    const bool v1 = bytes[r.pos] == 1;
    // An entry is duration, media time and a 4-byte rate: 8 + 8 + 4 bytes in version 1, 4 + 4 + 4
    // in version 0. The version is peeked first because this call moves past it.
    const uint32_t n = entry_count(r, v1 ? 20 : 12);
    // Here -1 means that no edit with media has been met yet, and it stays so if all edits are
    // empty. Without an elst the value is 0.
    t.media_time = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t duration = v1 ? r.u64() : r.u32();
        // The version 0 field goes through int32_t so that 0xFFFFFFFF becomes -1, the mark of an
        // empty edit, and not 4294967295.
        const int64_t media_time =
            v1 ? static_cast<int64_t>(r.u64()) : static_cast<int32_t>(r.u32());
        r.skip(4);
        t.edit_duration += duration;
        // Only empty edits before the first one with media count as the initial gap. Entries (500,
        // -1) and (9000, 1024) add 500 to empty_edit and 9500 to edit_duration, and set media_time
        // to 1024.
        if (media_time == -1 && t.media_time == -1)
            t.empty_edit += duration;
        if (media_time != -1 && t.media_time == -1)
            t.media_time = media_time;
    }
    return r.ok;
}

}  // namespace

// If the file cannot be opened, bytes keeps its former content. An empty file loads as an empty
// vector.
bool load(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::vector<box> top_level(const std::vector<uint8_t>& bytes, std::string* error) {
    return parse_run(bytes, 0, bytes.size(), error);
}

std::vector<box> children(const std::vector<uint8_t>& bytes, const box& parent) {
    for (const auto& kind : containers) {
        if (parent.type != kind.type)
            continue;
        const uint64_t begin = parent.payload() + kind.skip;
        // A box too short for its fixed fields has no children.
        if (begin > parent.end())
            return {};
        // Damage inside a container is not reported, only the boxes before it are returned;
        // top_level() is the way to get an error text.
        return parse_run(bytes, begin, parent.end(), nullptr);
    }
    return {};
}

// Walks a path such as moov/trak[1]/mdia from the top on each call. The index counts from 0 among
// siblings of the same type, and without one the first is taken. If a step is missing, the result
// is a box whose found() is false.
box find(const std::vector<uint8_t>& bytes, const std::string& path) {
    std::vector<box> level = top_level(bytes);
    box current;
    std::stringstream parts(path);
    std::string part;
    bool first = true;
    while (std::getline(parts, part, '/')) {
        if (!first)
            level = children(bytes, current);
        first = false;
        size_t want = 0;
        const size_t bracket = part.find('[');
        if (bracket != std::string::npos) {
            // Throws if no number follows the bracket, so paths have to be well formed.
            want = std::stoul(part.substr(bracket + 1));
            part.resize(bracket);
        }
        current = box{};
        for (const auto& b : level) {
            // The countdown runs only on a type match. For trak[1] among mvhd, trak, trak, the
            // first trak lowers want from 1 to 0 and the second is taken.
            if (b.type == part && want-- == 0) {
                current = b;
                break;
            }
        }
        if (!current.found())
            return box{};
    }
    return current;
}

bool sample_table::is_sync(size_t i) const {
    if (!has_stss)
        return true;
    for (uint32_t s : sync) {
        // stss numbers samples from 1 and i counts from 0, so sample 0 is looked up as 1.
        if (s == i + 1)
            return true;
    }
    return false;
}

bool read_sample_table(const std::vector<uint8_t>& bytes, int track, sample_table& out,
                       std::string* error, uint64_t data_limit) {
    // Starts from a fresh table, so nothing from an earlier track remains and the edit sums do not
    // carry over. After a failure, out holds whatever was read before it.
    out = sample_table{};
    const std::string trak = "moov/trak[" + std::to_string(track) + "]";
    const std::string stbl = trak + "/mdia/minf/stbl";
    if (!find(bytes, trak).found())
        return fail(error, "no " + trak);
    if (!read_header_boxes(bytes, trak, out))
        return fail(error, "bad hdlr or mdhd in " + trak);
    if (!read_chunk_offsets(bytes, stbl, out, out.chunk_offsets))
        return fail(error, "bad stco/co64");
    // The order matters: place_samples() needs the chunk offsets and sizes, and read_times()
    // checks its count against the sizes.
    if (!read_sizes(bytes, stbl, out, data_limit))
        return fail(error, "bad stsz");
    if (!place_samples(bytes, stbl, out, out.chunk_offsets)) {
        return fail(error, "stsc and stco do not place every sample of stsz");
    }
    if (!read_times(bytes, stbl, out))
        return fail(error, "stts does not cover stsz's samples");
    if (!read_sync(bytes, stbl, out))
        return fail(error, "bad stss");
    if (!read_edits(bytes, trak, out))
        return fail(error, "bad elst");
    return true;
}

}  // namespace boxes
