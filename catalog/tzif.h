// Time zone files in the TZif format (the system's zone database, one file
// per zone name): the instants at which the zone's offset changed, the
// offsets, and the rule for the instants after the last change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/zone_rule.h"

struct zone_rules {
    std::vector<int64_t> transitions;     // seconds since the epoch, ascending
    std::vector<uint8_t> type_after;      // the type in force from each transition on
    std::vector<zone_offset_type> types;  // types[0] holds before the first transition
    bool has_footer = false;              // footer holds after the last transition
    zone_rule footer;
};

// Reads the bytes of a TZif file (versions 1 to 4; the 64-bit data of
// version 2 and later); false with error when they are not one, or when
// they count leap seconds (the "right/" zones, whose instants are not
// those of the rest of the system).
bool parse_tzif(const std::vector<uint8_t>& bytes, zone_rules& out, std::string& error);

// The offset in force at an instant.
zone_offset_type zone_rules_at(const zone_rules& rules, int64_t seconds);
