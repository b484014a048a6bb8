#pragma once

#include <QString>

// Profile files ("ini" files) read and written with the rules the Windows
// profile functions follow, which the settings and language files rely on:
// - a section line is a name in square brackets; a key line is a key, '=' and
//   the value; lines starting with ';' are comments, other lines are ignored;
// - section and key names are compared without regard to case; when a section
//   or a key repeats, the first one counts;
// - a value is the text after the first '=', blanks around it removed, and one
//   pair of surrounding double quotes removed; a NUL ends it;
// - a missing file, section or key gives the default; a present empty value
//   gives the empty text;
// - a text longer than the buffer comes back as its first bufferSize - 1
//   characters (the default too);
// - a number is the leading decimal digits (with sign), else the default; so is
//   a number outside the range of int;
// - files are read as UTF-8 (a BOM is allowed) or UTF-16LE with a BOM;
// - only regular files are read (nothing blocks on a FIFO); a file that cannot be
//   read, or one of more than 1 MiB, reads like a missing one.
namespace platform::profile {

QString readString(const QString& file, const QString& section, const QString& key,
    const QString& defaultValue, int bufferSize);

int readInt(const QString& file, const QString& section, const QString& key, int defaultValue);

// The text as a buffer of bufferSize characters holds it with its closing NUL:
// its first bufferSize - 1 characters, never half a surrogate pair.
QString cutToBuffer(const QString& text, int bufferSize);

// Replaces the value in place, adds a missing key after the last key of its
// section or a missing section at the end of the file, keeps every other line as
// it was (encoding and line endings too), and replaces the file atomically,
// keeping its owner, group and permissions (through a link, its target's). A
// value with blanks at either end or in double quotes is written quoted, so it
// reads back unchanged. Returns false, leaving the file as it was, when it could
// not be written whole (a full disk), when an existing file could not be read
// (one above the size limit too), when its owner could not be kept, or when a name or the
// value would break the file's lines (a line break or NUL; '=' or a leading ';'
// or '[' in a key; ']' in a section).
bool writeString(const QString& file, const QString& section, const QString& key, const QString& value);

} // namespace platform::profile
