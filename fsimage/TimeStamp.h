// The 12-character time stamp of an image entry, made from a file's last-write
// time the way the device's packed date and time words hold it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace fsimage {

struct PackedDateTime {
    uint16_t date = 0; // day 0-4, month 5-8, year - 1980 9-15
    uint16_t time = 0; // seconds / 2 0-4, minute 5-10, hour 11-15
};

// The local time of t in packed form. Times the form cannot hold are clamped to
// 1980-01-01 00:00:00 or 2107-12-31 23:59:58.
PackedDateTime packLocalTime(time_t t);

// The six numbers of the packed form ("%02d" each, the year counted from 2000,
// the seconds as stored, halved), cut to their first 12 characters.
std::string formatTimeStamp(PackedDateTime packed);

inline std::string timeStampOf(time_t t)
{
    return formatTimeStamp(packLocalTime(t));
}

} // namespace fsimage
