// Instants and the clock in JSON.
#include "catalog/instant_json.h"

#include "catalog/clock_offset.h"
#include "catalog/date_text.h"
#include "common/json.h"

// Writes an instant as JSON members derived from a single pts; the clock offset is taken off once,
// so the UTC and zone texts name the same millisecond.
void iso_members(json_writer& j, const std::string& name, uint64_t pts) {
    const int64_t ms = true_ms_of(pts);
    j.str((name + "_utc").c_str(), format_iso_utc_ms(ms));
    j.str((name + "_local").c_str(), format_iso_zone_ms(ms));
}

void instant_members(json_writer& j, const std::string& name, uint64_t pts) {
    j.num((name + "_pts").c_str(), pts);
    j.str(name.c_str(), format_pts_text(pts));
    iso_members(j, name, pts);
    // The formatter takes signed ms: a pts above INT64_MAX is capped, since a plain cast would
    // turn it negative, before the epoch.
    const uint64_t max = static_cast<uint64_t>(INT64_MAX);
    // The offset stays in here: with an offset of 5000, pts 15000 reads as second 15, but second
    // 10 in NAME_local.
    j.str((name + "_recorder").c_str(),
          format_iso_zone_ms(static_cast<int64_t>(pts > max ? max : pts)));
}

void clock_members(json_writer& j) {
    j.str("time_zone", text_zone().name());
    j.str("clock_offset", clock_offset_text(clock_offset()));
}
