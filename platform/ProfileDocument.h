#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace platform::profile {

// A profile file held as its lines. Every line keeps the bytes it was read as
// (encoding and line ending included), so a write changes only the line it
// must and the rest of the file comes back byte for byte.
//
// Syntax: a line whose first non-blank character is '[' and which holds a ']'
// names a section (the text between '[' and the last ']', blanks trimmed); a
// line holding '=' is a key (the text before the first '=', blanks trimmed) and
// its value; a line starting with ';' is a comment; anything else is ignored.
// Names compare without regard to ASCII letter case. When a section or a key repeats, the
// first one counts, for reads and writes alike.
class ProfileDocument {
public:
    // Never fails: damaged bytes only yield lines that match nothing.
    static ProfileDocument fromBytes(const QByteArray& bytes);
    QByteArray toBytes() const;

    // The key's value with the read rules applied (cut at a NUL, blanks around it
    // removed, one pair of surrounding double quotes removed); none when the
    // section or the key is missing.
    std::optional<QString> value(const QString& section, const QString& key) const;

    // Stores text as the key's value exactly as given: in place when the key
    // exists, else as a new line after the section's last key, else in a new
    // section at the end.
    void setValue(const QString& section, const QString& key, const QString& text);

private:
    enum class Encoding { Utf8, Utf16Le };
    struct Line {
        QByteArray raw; // the line's bytes without its ending
        QByteArray eol; // "\n", "\r\n" or empty for a last line without one (in the file's encoding)
    };
    enum class Kind { Other, Section, Key };
    struct Parsed {
        Kind kind = Kind::Other;
        QString name;
        qsizetype valueStart = 0; // index in the line's text just after '='
    };

    QString text(const Line& line) const;
    QByteArray encode(const QString& text) const;
    static Parsed parse(const QString& text);
    qsizetype findSection(const QString& section) const;
    QByteArray newLineEnding() const;
    // Gives a last line without an ending the file's ending, before a line follows it.
    void endLine(Line& line, const QByteArray& eol) const;

    Encoding m_encoding = Encoding::Utf8;
    QByteArray m_bom;
    QList<Line> m_lines;
};

// The value as it must be written so that a read gives it back unchanged:
// quoted when it has blanks at either end or is itself quoted.
QString storedForm(const QString& value);

} // namespace platform::profile
