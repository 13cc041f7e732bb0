// The local time zone of the test process (and of the children it starts),
// as a TZ text: POSIX rules on POSIX systems; on Windows the C runtime reads
// "NAME[+-]H[DST]" and applies the US summer-time rules to a DST name.
#pragma once

#include <stdlib.h>

#include <ctime>

inline void use_time_zone(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz);
    _tzset();
#else
    setenv("TZ", tz, 1);
    tzset();
#endif
}
