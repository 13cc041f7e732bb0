// The zone in which instants are read as calendar dates: the machine's own
// (the platform's local time, the default), a fixed offset from UTC, or a
// named zone whose rules come from the system's zone database (TZif files
// read through the platform; Windows has none, so names are unknown there).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

struct zone_rules;

class time_zone {
  public:
    // The machine's zone.
    time_zone();

    // A zone from an operator's text: "UTC", a fixed offset "+HH:MM" or
    // "-HH:MM" (at most 18 hours), or a zone name such as "Europe/London".
    // 0, or -1 with error saying why ("unknown time zone", ...).
    static int from_text(const std::string& text, time_zone& out, std::string& error);

    bool is_machine() const { return kind_ == kind::machine; }
    // "UTC", "+08:00", "Europe/London"; for the machine's zone the name the
    // platform gives it, or "local" when it gives none.
    std::string name() const;

    // Calendar fields of seconds since the epoch; false when the zone
    // cannot tell them (the machine's conversion refuses the instant, or
    // the year leaves 0 to 9999).
    bool local_fields(int64_t seconds, std::tm& out) const;
    // The offset east of UTC in seconds at an instant; false as above.
    bool offset_at(int64_t seconds, int32_t& offset) const;

    // The instants (seconds since the epoch, earliest first) whose local
    // fields are these, carried as mktime carries fields out of range: 1
    // for most, 0 for a time skipped when the clocks went forward, 2 for
    // one repeated when they went back. Returns the count.
    int instants_of(const std::tm& fields, int64_t (&out)[2]) const;

    // The one instant the date texts take for local fields, as mktime takes
    // it with the zone's rules deciding summer time: the only one, the
    // earlier of two, and for a skipped time the instant as many seconds
    // past the change as the time lies past it. -1 when there is none.
    int64_t to_seconds(const std::tm& fields) const;

  private:
    enum class kind { machine, fixed, rules };
    kind kind_ = kind::machine;
    int32_t fixed_offset_ = 0;
    std::shared_ptr<const zone_rules> rules_;
    std::string name_;
};

// "+08:00", "-05:30", "+00:00" (or "+0800" ... without the colon): an
// offset east of UTC in seconds, to the minute.
std::string offset_text(int32_t seconds, bool colon = true);
