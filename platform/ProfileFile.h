#pragma once

#include <QString>

// Profile files ("ini" files) read and written with the rules the Windows
// profile functions follow, which the settings and language files rely on:
// - section and key names are compared without regard to case;
// - a value is the text after the first '=', blanks around it removed, and one
//   pair of surrounding double quotes removed;
// - a missing file, section or key gives the default; a present empty value
//   gives the empty text;
// - a text longer than the buffer comes back as its first bufferSize - 1 characters;
// - a number is the leading decimal digits (with sign), else the default;
// - files are read as UTF-8 (a BOM is allowed) or UTF-16LE with a BOM.
namespace platform::profile {

QString readString(const QString& file, const QString& section, const QString& key, const QString& defaultValue,
    int bufferSize);

int readInt(const QString& file, const QString& section, const QString& key, int defaultValue);

// Replaces the value in place, adds a missing key at the end of its section or
// a missing section at the end of the file, keeps every other line as it was,
// and replaces the file atomically. Returns false when the file could not be written.
bool writeString(const QString& file, const QString& section, const QString& key, const QString& value);

} // namespace platform::profile
