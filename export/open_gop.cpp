// Telling open GOPs from closed ones by the NAL types of their pictures.
#include "export/open_gop.h"

#include "codec/annexb_scan.h"
#include "codec/nal_types.h"
#include "storage/record_format.h"

namespace {

// The NAL type of the first unit of a picture in the frame's payload
// (a slice, or an H.265 slice segment); -1 for a frame without one.
int first_picture_type(const uint8_t* payload, uint32_t len, bool h265, annexb_scan& scan) {
    if (!scan_annexb(payload, len, nullptr, 0, scan))
        return -1;
    int found = -1;
    for_each_nal_unit(payload, len, scan.start_code_ends, [&](const nal_unit& u) {
        if (found >= 0 || u.end <= u.begin)
            return;
        const uint8_t header = payload[u.begin];
        if (h265 && h265_is_picture(h265_nal_type(header)))
            found = h265_nal_type(header);
        else if (!h265 && h264_is_slice(h264_nal_type(header)))
            found = h264_nal_type(header);
    });
    return found;
}

}  // namespace

bool gop_is_open(const uint8_t* gop, uint32_t len) {
    annexb_scan scan;
    bool after_cra = false;  // the first picture was a CRA: its leading pictures are looked at
    for (uint32_t pos = 0; len - pos >= frame_header_size;) {
        const frame_header fh = decode_frame_header(gop + pos);
        if (fh.payload_len > len - pos - frame_header_size)
            return false;
        const uint8_t* payload = gop + pos + frame_header_size;
        pos += frame_header_size + fh.payload_len;
        if (fh.type != frame_type_h264 && fh.type != frame_type_h265)
            continue;
        const bool h265 = fh.type == frame_type_h265;
        const int type = first_picture_type(payload, fh.payload_len, h265, scan);
        if (type < 0)
            continue;
        const auto t = static_cast<uint8_t>(type);
        if (after_cra) {
            // Leading pictures come straight after their CRA, before any
            // trailing one.
            if (h265_is_rasl(t))
                return true;
            if (!h265_is_radl(t))
                return false;
            continue;
        }
        if (!h265)
            return t != h264_nal_idr_slice;
        if (!h265_is_irap(t))
            return true;
        if (t != h265_nal_cra)
            return false;
        after_cra = true;
    }
    return false;
}
