/*
 * Packs a time into the device's 16-bit date and time words and prints those words as an entry's
 * time stamp. packLocalTime clamps to the years the seven-bit year field holds, and
 * formatTimeStamp only reads the packed fields back out.
 */
#include "TimeStamp.h"

#include "ImageFormat.h"

#include <cstdio>

namespace fsimage {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;

PackedDateTime pack(int year, int month, int day, int hour, int minute, int second)
{
    PackedDateTime packed;
    // For 2024-03-15 14:30:45 this gives date (44 << 9) | (3 << 5) | 15 = 22639 and time (14 <<
    // 11) | (30 << 5) | 22 = 29654; formatTimeStamp turns these into "240315143022".
    packed.date = static_cast<uint16_t>((year - kFirstYear) << 9 | month << 5 | day);
    packed.time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
    return packed;
}

PackedDateTime earliest()
{
    return pack(kFirstYear, 1, 1, 0, 0, 0);
}

PackedDateTime latest()
{
    // 58 is the last even second, the highest value the halved count can hold.
    return pack(kLastYear, 12, 31, 23, 59, 58);
}

} // namespace

PackedDateTime packLocalTime(time_t t)
{
    struct tm local;
    if (!localtime_r(&t, &local))
        return t < 0 ? earliest() : latest();
    // Compare in long long: tm_year + 1900 overflows int for absurd times.
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < kFirstYear)
        return earliest();
    if (year > kLastYear)
        return latest();
    // A leap second (60) still has to fit the five bits of the two-second count.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return pack(static_cast<int>(year), local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second);
}

std::string formatTimeStamp(PackedDateTime packed)
{
    const int year = (packed.date >> 9) + kFirstYear - 2000;
    const int month = (packed.date >> 5) & 0x0F;
    const int day = packed.date & 0x1F;
    const int hour = packed.time >> 11;
    const int minute = (packed.time >> 5) & 0x3F;
    const int twoSeconds = packed.time & 0x1F;
    char text[64];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", year, month, day, hour, minute, twoSeconds);
    return std::string(text).substr(0, kTimeStampSize);
}

} // namespace fsimage
