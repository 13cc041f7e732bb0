// Box layouts of ISO/IEC 14496-12 (movie structure and sample tables),
// 14496-14 (esds), 14496-15 (avcC / hvcC sample entries), 14496-17 / 3GPP
// TS 26.245 (tx3g timed text) and the movie's date metadata.
#include "mp4/mp4_boxes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"

namespace mp4 {

namespace {

constexpr uint32_t movie_timescale = 1000;
constexpr uint32_t unity_matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

bool wide(uint64_t v) {
    return v > UINT32_MAX;
}

uint32_t clamp32(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Creation and modification time in the version-0 or version-1 width.
void times(box_buffer& b, bool v1, const movie_info& m) {
    if (v1) {
        b.u64(m.creation_time);
        b.u64(m.modification_time);
    } else {
        b.u32(static_cast<uint32_t>(m.creation_time));
        b.u32(static_cast<uint32_t>(m.modification_time));
    }
}

bool wide_times(const movie_info& m) {
    return wide(m.creation_time) || wide(m.modification_time);
}

void matrix(box_buffer& b) {
    for (uint32_t v : unity_matrix)
        b.u32(v);
}

void mvhd(box_buffer& b, const movie_info& m, uint32_t next_track_id) {
    const bool v1 = wide_times(m) || wide(m.duration);
    auto box = b.open_full("mvhd", v1 ? 1 : 0, 0, v1 ? 120 : 108);
    times(b, v1, m);
    b.u32(movie_timescale);
    v1 ? b.u64(m.duration) : b.u32(static_cast<uint32_t>(m.duration));
    b.u32(0x00010000);  // rate 1.0
    b.u16(0x0100);      // volume 1.0
    b.zeros(10);
    matrix(b);
    b.zeros(24);  // pre_defined
    b.u32(next_track_id);
    b.close(box);
}

void tkhd(box_buffer& b, const movie_info& m, const track_index& t, const track_timing& tt,
          uint32_t track_id) {
    const bool v1 = wide_times(m) || wide(tt.track_duration);
    constexpr uint32_t enabled = 0x000001;
    constexpr uint32_t in_movie = 0x000002;
    // A text track is off until the viewer turns it on.
    const uint32_t flags = t.text ? in_movie : enabled | in_movie;
    auto box = b.open_full("tkhd", v1 ? 1 : 0, flags, v1 ? 104 : 92);
    times(b, v1, m);
    b.u32(track_id);
    b.u32(0);
    v1 ? b.u64(tt.track_duration) : b.u32(static_cast<uint32_t>(tt.track_duration));
    b.zeros(8);
    b.u16(0);                               // layer
    b.u16(0);                               // alternate_group
    b.u16(t.video || t.text ? 0 : 0x0100);  // volume 1.0 for audio
    b.u16(0);
    matrix(b);
    b.u32(static_cast<uint32_t>(t.width) << 16);
    b.u32(static_cast<uint32_t>(t.height) << 16);
    b.close(box);
}

// An empty edit for the time before the first sample, then the media from
// the time its presentation starts (none when no media is presented).
void elst(box_buffer& b, const track_timing& tt) {
    const bool media = tt.media_edit > 0 || tt.empty_edit == 0;
    const uint32_t entries = (tt.empty_edit > 0 ? 1 : 0) + (media ? 1 : 0);
    const uint64_t media_edit = tt.media_edit;
    const bool v1 = wide(tt.empty_edit) || wide(media_edit) || tt.media_time > INT32_MAX;
    auto box = b.open_full("elst", v1 ? 1 : 0, 0, 16 + entries * (v1 ? 20 : 12));
    b.u32(entries);
    auto entry = [&](uint64_t duration, int64_t media_time) {
        if (v1) {
            b.u64(duration);
            b.u64(static_cast<uint64_t>(media_time));
        } else {
            b.u32(static_cast<uint32_t>(duration));
            b.u32(static_cast<uint32_t>(media_time));
        }
        b.u16(1);  // media_rate 1.0
        b.u16(0);
    };
    if (tt.empty_edit > 0)
        entry(tt.empty_edit, -1);
    if (media)
        entry(media_edit, static_cast<int64_t>(tt.media_time));
    b.close(box);
}

void edts(box_buffer& b, const track_timing& tt) {
    auto box = b.open("edts");
    elst(b, tt);
    b.close(box);
}

void mdhd(box_buffer& b, const movie_info& m, const track_timing& tt) {
    const bool v1 = wide_times(m) || wide(tt.media_duration);
    auto box = b.open_full("mdhd", v1 ? 1 : 0, 0, v1 ? 44 : 32);
    times(b, v1, m);
    b.u32(movie_timescale);
    v1 ? b.u64(tt.media_duration) : b.u32(static_cast<uint32_t>(tt.media_duration));
    b.u16(mp4_language_und);
    b.u16(0);
    b.close(box);
}

void hdlr(box_buffer& b, const char* handler_type, const char* name) {
    const size_t name_len = std::strlen(name) + 1;  // with its terminating zero
    auto box = b.open_full("hdlr", 0, 0, 32 + name_len);
    b.u32(0);
    b.fourcc(handler_type);
    b.zeros(12);
    b.append(reinterpret_cast<const uint8_t*>(name), name_len);
    b.close(box);
}

void track_hdlr(box_buffer& b, const track_index& t) {
    if (t.video) {
        hdlr(b, "vide", "VideoHandler");
    } else if (t.chapter) {
        hdlr(b, "text", "ChapterHandler");
    } else if (t.text) {
        hdlr(b, "sbtl", "TextHandler");
    } else {
        hdlr(b, "soun", "SoundHandler");
    }
}

void vmhd(box_buffer& b) {
    auto box = b.open_full("vmhd", 0, 1, 20);
    b.zeros(8);  // graphicsmode, opcolor
    b.close(box);
}

void smhd(box_buffer& b) {
    auto box = b.open_full("smhd", 0, 0, 16);
    b.zeros(4);  // balance, reserved
    b.close(box);
}

// The null media header of a timed-text track.
void nmhd(box_buffer& b) {
    auto box = b.open_full("nmhd", 0, 0, 12);
    b.close(box);
}

// The chapter track's media header (QuickTime): gmhd with the base media
// information (gmin: copy mode, grey opcolor, centred balance) and the
// text media information, a unity matrix.
void gmhd(box_buffer& b) {
    auto box = b.open("gmhd", 8 + 24 + 44);
    auto gmin = b.open_full("gmin", 0, 0, 24);
    b.u16(0x0040);  // graphicsMode: dither copy
    for (int i = 0; i < 3; ++i)
        b.u16(0x8000);  // opcolor
    b.u16(0);           // balance
    b.u16(0);           // reserved
    b.close(gmin);
    auto text = b.open("text", 44);
    matrix(b);
    b.close(text);
    b.close(box);
}

// The QuickTime text sample description of the chapter track: no display
// flags, left justified, white background, an empty text box, the system
// font, black text, no font name.
void text_entry(box_buffer& b) {
    auto box = b.open("text", 60);
    b.zeros(6);
    b.u16(1);  // data_reference_index
    b.u32(0);  // displayFlags
    b.u32(0);  // textJustification
    for (int i = 0; i < 3; ++i)
        b.u16(0xFFFF);  // backgroundColor
    b.zeros(8);         // defaultTextBox
    b.zeros(8);         // reserved
    b.u16(0);           // fontNumber
    b.u16(0);           // fontFace
    b.u8(0);            // reserved
    b.u16(0);           // reserved
    b.zeros(6);         // foregroundColor
    b.u8(0);            // textName: an empty Pascal string
    b.close(box);
}

// The track reference that makes the chapter track the chapters of the
// track it stands in.
void tref_chap(box_buffer& b, uint32_t chapter_track_id) {
    auto box = b.open("tref", 20);
    auto chap = b.open("chap", 12);
    b.u32(chapter_track_id);
    b.close(chap);
    b.close(box);
}

// The chapter list of user data: version 1, a reserved word, the count,
// then each chapter's start in 100 ns units and its title behind an 8-bit
// length. At most 255 chapters, titles cut at 255 bytes.
void chpl(box_buffer& b, const std::vector<chapter_mark>& chapters) {
    auto box = b.open_full("chpl", 1, 0);
    b.u32(0);
    const size_t count = std::min<size_t>(chapters.size(), 255);
    b.u8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        b.u64(chapters[i].start_ms * 10000);
        const size_t len = std::min<size_t>(chapters[i].title.size(), 255);
        b.u8(static_cast<uint8_t>(len));
        b.append(reinterpret_cast<const uint8_t*>(chapters[i].title.data()), len);
    }
    b.close(box);
}

// One self-contained data reference: the media data is in this file.
void dinf(box_buffer& b) {
    auto box = b.open("dinf", 36);
    auto ref = b.open_full("dref", 0, 0, 28);
    b.u32(1);
    auto url = b.open_full("url ", 0, 1, 12);
    b.close(url);
    b.close(ref);
    b.close(box);
}

void config_box(box_buffer& b, const char* type, const std::vector<uint8_t>& config) {
    auto box = b.open(type, 8 + config.size());
    b.append(config.data(), config.size());
    b.close(box);
}

// avc1 / hvc1: a VisualSampleEntry followed by its decoder configuration.
void visual_entry(box_buffer& b, const track_index& t) {
    const bool hevc = t.object_type == 0x23;
    auto box = b.open(hevc ? "hvc1" : "avc1", 86 + 8 + t.config.size());
    b.zeros(6);
    b.u16(1);     // data_reference_index
    b.zeros(16);  // pre_defined, reserved
    b.u16(t.width);
    b.u16(t.height);
    b.u32(0x00480000);  // 72 dpi
    b.u32(0x00480000);
    b.u32(0);
    b.u16(1);       // frame_count
    b.zeros(32);    // compressorname
    b.u16(0x0018);  // depth
    b.u16(0xFFFF);  // pre_defined -1
    config_box(b, hevc ? "hvcC" : "avcC", t.config);
    b.close(box);
}

// Bytes of an expandable descriptor size field for a payload of n bytes.
uint32_t descriptor_size_bytes(size_t n) {
    uint32_t k = 1;
    while (n >= (static_cast<size_t>(1) << (7 * k)) && k < 4)
        ++k;
    return k;
}

void descriptor(box_buffer& b, uint8_t tag, size_t n) {
    b.u8(tag);
    const uint32_t k = descriptor_size_bytes(n);
    for (uint32_t i = k; i-- > 0;) {
        b.u8(static_cast<uint8_t>(((n >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0)));
    }
}

size_t descriptor_total(size_t n) {
    return 1 + descriptor_size_bytes(n) + n;
}

void esds(box_buffer& b, const track_index& t, const track_timing& tt) {
    const size_t dsi = t.config.size();
    const size_t dcd = 13 + descriptor_total(dsi);
    const size_t sl = 1;
    const size_t es = 3 + descriptor_total(dcd) + descriptor_total(sl);
    auto box = b.open_full("esds", 0, 0, 12 + descriptor_total(es));
    descriptor(b, 0x03, es);   // ES_Descriptor
    b.u16(0);                  // ES_ID
    b.u8(0);                   // no dependence, URL or OCR stream
    descriptor(b, 0x04, dcd);  // DecoderConfigDescriptor
    b.u8(t.object_type);
    b.u8(0x15);  // streamType 5 (audio) << 2, upStream 0, reserved 1
    b.u24(std::min<uint32_t>(tt.buffer_size, 0xFFFFFF));
    b.u32(tt.max_bitrate);
    b.u32(tt.avg_bitrate);
    descriptor(b, 0x05, dsi);  // DecSpecificInfo: the AudioSpecificConfig
    b.append(t.config.data(), dsi);
    descriptor(b, 0x06, sl);  // SLConfigDescriptor, predefined for MP4 files
    b.u8(0x02);
    b.close(box);
}

void mp4a(box_buffer& b, const track_index& t, const track_timing& tt) {
    auto box = b.open("mp4a");
    b.zeros(6);
    b.u16(1);    // data_reference_index
    b.zeros(8);  // reserved
    b.u16(t.channels);
    b.u16(t.bits_per_sample);
    b.zeros(4);  // pre_defined, reserved
    b.u32(mp4a_sample_rate_field(t.sample_rate));
    esds(b, t, tt);
    b.close(box);
}

// The font table of a text sample entry: one font, id 1.
void ftab(box_buffer& b) {
    static constexpr char font[] = "Sans-Serif";
    const size_t font_len = sizeof font - 1;
    auto box = b.open("ftab", 8 + 2 + 3 + font_len);
    b.u16(1);  // entry-count
    b.u16(1);  // font-ID
    b.u8(static_cast<uint8_t>(font_len));
    b.append(reinterpret_cast<const uint8_t*>(font), font_len);
    b.close(box);
}

// tx3g: white text, centred at the bottom of the picture on a half
// transparent black band, in a font sized to the picture height.
void tx3g(box_buffer& b, const track_index& t) {
    const auto font_size = static_cast<uint8_t>(std::clamp(t.height / 16, 12, 255));
    const int band = std::min<int>(t.height, 2 * font_size);
    auto box = b.open("tx3g", 8 + 38 + 23);
    b.zeros(6);
    b.u16(1);           // data_reference_index
    b.u32(0);           // displayFlags: no scrolling, no karaoke
    b.u8(1);            // horizontal-justification: centre
    b.u8(0xFF);         // vertical-justification -1: bottom
    b.u32(0x00000080);  // background-color-rgba
    // default-text-box: top, left, bottom, right
    b.u16(static_cast<uint16_t>(t.height - band));
    b.u16(0);
    b.u16(t.height);
    b.u16(t.width);
    // default-style: startChar, endChar, font-ID, face-style-flags, font-size, text-color-rgba
    b.u16(0);
    b.u16(0);
    b.u16(1);
    b.u8(0);
    b.u8(font_size);
    b.u32(0xFFFFFFFF);
    ftab(b);
    b.close(box);
}

void stsd(box_buffer& b, const track_index& t, const track_timing& tt) {
    auto box = b.open_full("stsd", 0, 0);
    b.u32(1);
    if (t.video) {
        visual_entry(b, t);
    } else if (t.chapter) {
        text_entry(b);
    } else if (t.text) {
        tx3g(b, t);
    } else {
        mp4a(b, t, tt);
    }
    b.close(box);
}

// Equal values in a row merged into (count, value) entries, handed to f
// as each one ends; finish hands on the last.
template <typename F>
class entry_runs {
  public:
    explicit entry_runs(F f) : f_(f) {}
    void add(uint64_t count, uint32_t value) {
        if (count_ > 0 && value == value_) {
            count_ += count;
            return;
        }
        finish();
        count_ = count;
        value_ = value;
    }
    void finish() {
        if (count_ > 0)
            f_(static_cast<uint32_t>(count_), value_);
        count_ = 0;
    }

  private:
    F f_;
    uint64_t count_ = 0;
    uint32_t value_ = 0;
};

// f(count, delta) for the stts entries: the deltas between decode times,
// then the last sample's duration.
template <typename F>
void for_each_stts_entry(const track_index& t, const track_timing& tt, F f) {
    if (t.samples.empty())
        return;
    entry_runs<F> entries(f);
    t.samples.for_each_delta_run(
        [&](const value_run& r) { entries.add(r.count, clamp32(r.value)); });
    entries.add(1, clamp32(tt.last_duration));
    entries.finish();
}

// How many times f would be called by a for_each over entries.
template <typename ForEach>
uint32_t entry_count(ForEach for_each) {
    uint32_t n = 0;
    for_each([&n](auto...) { ++n; });
    return n;
}

void stts(box_buffer& b, const track_index& t, const track_timing& tt) {
    const auto entries = [&](auto f) { for_each_stts_entry(t, tt, f); };
    const uint32_t n = entry_count(entries);
    auto box = b.open_full("stts", 0, 0, 16 + 8ull * n);
    b.u32(n);
    entries([&b](uint32_t count, uint32_t delta) {
        b.u32(count);
        b.u32(delta);
    });
    b.close(box);
}

void ctts(box_buffer& b, const track_index& t) {
    const auto entries = [&](auto f) { t.samples.for_each_cts_run(f); };
    const uint32_t n = entry_count(entries);
    auto box = b.open_full("ctts", 0, 0, 16 + 8ull * n);
    b.u32(n);
    entries([&b](const value_run& r) {
        b.u32(static_cast<uint32_t>(r.count));
        b.u32(static_cast<uint32_t>(r.value));
    });
    b.close(box);
}

// Left out when every sample is a sync sample; present and empty when none is.
void stss(box_buffer& b, const track_index& t) {
    if (t.samples.sync_count() == t.samples.count())
        return;
    auto box = b.open_full("stss", 0, 0, 16 + 4ull * t.samples.sync_count());
    b.u32(t.samples.sync_count());
    t.samples.for_each_sync([&b](uint32_t s) { b.u32(s); });
    b.close(box);
}

void stsz(box_buffer& b, const track_index& t) {
    auto box = b.open_full("stsz", 0, 0, 20 + 4ull * t.samples.count());
    b.u32(0);  // sizes differ: one entry per sample
    b.u32(t.samples.count());
    t.samples.for_each_size([&b](uint32_t s) { b.u32(s); });
    b.close(box);
}

// f(first chunk, samples per chunk) each time the number of samples per
// chunk changes.
template <typename F>
void for_each_stsc_entry(const track_index& t, F f) {
    uint32_t chunk = 0;
    uint32_t last = 0;
    t.samples.for_each_chunk([&](uint64_t, uint32_t samples) {
        ++chunk;
        if (chunk == 1 || samples != last)
            f(chunk, samples);
        last = samples;
    });
}

void stsc(box_buffer& b, const track_index& t) {
    const auto entries = [&](auto f) { for_each_stsc_entry(t, f); };
    const uint32_t n = entry_count(entries);
    auto box = b.open_full("stsc", 0, 0, 16 + 12ull * n);
    b.u32(n);
    entries([&b](uint32_t first, uint32_t samples) {
        b.u32(first);
        b.u32(samples);
        b.u32(1);  // sample_description_index
    });
    b.close(box);
}

void stco(box_buffer& b, const track_index& t, uint64_t data_offset) {
    const uint64_t chunks = t.samples.chunk_count();
    auto box = b.open_full("stco", 0, 0, 16 + 4 * chunks);
    b.u32(static_cast<uint32_t>(chunks));
    t.samples.for_each_chunk(
        [&](uint64_t offset, uint32_t) { b.u32(static_cast<uint32_t>(data_offset + offset)); });
    b.close(box);
}

void co64(box_buffer& b, const track_index& t, uint64_t data_offset) {
    const uint64_t chunks = t.samples.chunk_count();
    auto box = b.open_full("co64", 0, 0, 16 + 8 * chunks);
    b.u32(static_cast<uint32_t>(chunks));
    t.samples.for_each_chunk([&](uint64_t offset, uint32_t) { b.u64(data_offset + offset); });
    b.close(box);
}

void stbl(box_buffer& b, const movie_info& m, const track_index& t, const track_timing& tt) {
    auto box = b.open("stbl");
    stsd(b, t, tt);
    stts(b, t, tt);
    if (t.samples.has_cts())
        ctts(b, t);
    stss(b, t);
    stsz(b, t);
    stsc(b, t);
    tt.co64 ? co64(b, t, m.data_offset) : stco(b, t, m.data_offset);
    b.close(box);
}

void minf(box_buffer& b, const movie_info& m, const track_index& t, const track_timing& tt) {
    auto box = b.open("minf");
    if (t.video) {
        vmhd(b);
    } else if (t.chapter) {
        gmhd(b);
    } else if (t.text) {
        nmhd(b);
    } else {
        smhd(b);
    }
    dinf(b);
    stbl(b, m, t, tt);
    b.close(box);
}

void mdia(box_buffer& b, const movie_info& m, const track_index& t, const track_timing& tt) {
    auto box = b.open("mdia");
    mdhd(b, m, tt);
    track_hdlr(b, t);
    minf(b, m, t, tt);
    b.close(box);
}

void trak(box_buffer& b, const movie_info& m, const track_index& t, const track_timing& tt,
          uint32_t track_id) {
    auto box = b.open("trak");
    tkhd(b, m, t, tt, track_id);
    if (tt.edit)
        edts(b, tt);
    if (t.video && m.chapter_track_id != 0)
        tref_chap(b, m.chapter_track_id);
    mdia(b, m, t, tt);
    b.close(box);
}

constexpr char creation_date_key[] = "com.apple.quicktime.creationdate";
// "©day", its first byte the copyright sign of Mac Roman.
constexpr char day_type[] = {'\xA9', 'd', 'a', 'y', '\0'};

void text_bytes(box_buffer& b, const std::string& text) {
    b.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A user-data text: 16-bit length, language, the text without a terminator.
void day(box_buffer& b, const std::string& text) {
    auto box = b.open(day_type, 12 + text.size());
    b.u16(static_cast<uint16_t>(text.size()));
    b.u16(mp4_language_und);
    text_bytes(b, text);
    b.close(box);
}

using metadata_items = std::vector<std::pair<std::string, std::string>>;

// The metadata keys of meta, in the mdta namespace, numbered from 1.
void keys(box_buffer& b, const metadata_items& items) {
    auto box = b.open_full("keys", 0, 0);
    b.u32(static_cast<uint32_t>(items.size()));
    for (const auto& [key, text] : items) {
        b.u32(static_cast<uint32_t>(8 + key.size()));
        b.fourcc("mdta");
        text_bytes(b, key);
    }
    b.close(box);
}

// The value of each key as one UTF-8 data box, in an item whose type is
// the key's index.
void ilst(box_buffer& b, const metadata_items& items) {
    auto box = b.open("ilst");
    uint32_t index = 1;
    for (const auto& [key, text] : items) {
        const char type[] = {static_cast<char>(index >> 24), static_cast<char>(index >> 16),
                             static_cast<char>(index >> 8), static_cast<char>(index), '\0'};
        auto item = b.open(type, 8 + 16 + text.size());
        auto data = b.open("data", 16 + text.size());
        b.u32(1);  // well-known type: UTF-8 without a count or terminator
        b.u32(0);  // default locale
        text_bytes(b, text);
        b.close(data);
        b.close(item);
        ++index;
    }
    b.close(box);
}

void meta(box_buffer& b, const metadata_items& items) {
    auto box = b.open_full("meta", 0, 0);
    hdlr(b, "mdta", "");
    keys(b, items);
    ilst(b, items);
    b.close(box);
}

// The recording's instant as photo and video tools read it, the ©day text
// and the creation date key of the metadata, then the movie's further
// metadata keys; and the chapters as chpl.
void udta(box_buffer& b, const movie_info& m) {
    auto box = b.open("udta");
    metadata_items items;
    if (!m.recording_time.empty()) {
        day(b, m.recording_time);
        items.emplace_back(creation_date_key, m.recording_time);
    }
    items.insert(items.end(), m.metadata.begin(), m.metadata.end());
    if (!items.empty())
        meta(b, items);
    if (!m.chapters.empty())
        chpl(b, m.chapters);
    b.close(box);
}

}  // namespace

std::vector<uint8_t> chapter_sample(const std::string& title) {
    const size_t len = std::min<size_t>(title.size(), 0xFFFF);
    box_buffer b;
    b.u16(static_cast<uint16_t>(len));
    b.append(reinterpret_cast<const uint8_t*>(title.data()), len);
    auto encd = b.open("encd", 12);
    b.u32(0x00000100);  // kTextEncodingUTF8
    b.close(encd);
    return b.bytes;
}

void ftyp(box_buffer& b) {
    auto box = b.open("ftyp", ftyp_size);
    b.fourcc("isom");
    b.u32(512);
    for (const char* brand : {"isom", "iso2", "avc1", "mp41"})
        b.fourcc(brand);
    b.close(box);
}

void moov(box_buffer& b, const movie_info& movie, const std::vector<track_index>& tracks,
          const std::vector<track_timing>& timings) {
    auto box = b.open("moov");
    mvhd(b, movie, static_cast<uint32_t>(tracks.size() + 1));
    // Timed text after the audio and video, whenever it was added: track
    // ids and trak order follow this, not the order of the track indexes.
    uint32_t track_id = 1;
    for (const bool text : {false, true}) {
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].text == text)
                trak(b, movie, tracks[i], timings[i], track_id++);
        }
    }
    if (!movie.recording_time.empty() || !movie.metadata.empty() || !movie.chapters.empty())
        udta(b, movie);
    b.close(box);
}

uint32_t mdat_header_size(uint64_t payload_size) {
    return payload_size > UINT32_MAX - 8 ? 16 : 8;
}

void mdat_header(box_buffer& b, uint64_t total_size) {
    if (total_size > UINT32_MAX) {
        b.u32(1);  // the size follows as 64 bits
        b.fourcc("mdat");
        b.u64(total_size);
    } else {
        b.u32(static_cast<uint32_t>(total_size));
        b.fourcc("mdat");
    }
}

uint32_t mp4a_sample_rate_field(uint32_t rate) {
    return rate > 0xFFFF ? 0 : rate << 16;
}

}  // namespace mp4
