/*
 * Holds a profile file as a list of lines, each keeping its raw bytes and its line ending, reads
 * values from it and edits it in place. fromBytes detects the byte order mark and the encoding,
 * then splits the body on '\n' for UTF-8 or on the code unit 0x000A for UTF-16LE. text and encode
 * convert between a line's bytes and a QString in that encoding. value and setValue find the
 * section with findSection, then walk the following lines with parse until the next section
 * header. setValue takes the file's first line ending from newLineEnding so that added lines match
 * the rest.
 */
#include "ProfileDocument.h"

#include "TextCase.h"

#include <QtEndian>

namespace platform::profile {

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LeBom("\xFF\xFE", 2);

// The blanks the profile syntax trims: ASCII white space only, so a value may
// start or end with any other character.
bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    // '\n' is absent because fromBytes has already split the lines on it.
    return u == u' ' || u == u'\t' || u == u'\r' || u == u'\v' || u == u'\f';
}

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    // This loop stops at begin, so an all-blank text yields an empty string.
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isQuoted(const QString& text)
{
    // The size check keeps a lone '"' from counting as both the opening and the closing quote.
    return text.size() >= 2 && text.front() == u'"' && text.back() == u'"';
}

bool sameName(const QString& a, const QString& b)
{
    return equalsIgnoringAsciiCase(a, b);
}

} // namespace

ProfileDocument ProfileDocument::fromBytes(const QByteArray& bytes)
{
    ProfileDocument doc;
    // Without either mark the bytes are read as UTF-8 and m_bom stays empty, so toBytes writes no
    // mark.
    if (bytes.startsWith(kUtf8Bom)) {
        doc.m_bom = kUtf8Bom;
    } else if (bytes.startsWith(kUtf16LeBom)) {
        doc.m_bom = kUtf16LeBom;
        doc.m_encoding = Encoding::Utf16Le;
    }
    const QByteArrayView body = QByteArrayView(bytes).sliced(doc.m_bom.size());

    if (doc.m_encoding == Encoding::Utf8) {
        qsizetype start = 0;
        while (start < body.size()) {
            const qsizetype newline = body.indexOf('\n', start);
            if (newline < 0) {
                // The last line has no '\n': its eol stays empty, so toBytes adds none. Bytes
                // ending in '\n' end the loop with start == size, so they get no empty extra line.
                doc.m_lines.append({ body.sliced(start).toByteArray(), {} });
                break;
            }
            qsizetype end = newline;
            // A '\r' just before '\n' moves into eol: "a=1\r\n" gives raw "a=1" and eol "\r\n".
            if (end > start && body[end - 1] == '\r')
                --end;
            doc.m_lines.append({ body.sliced(start, end - start).toByteArray(),
                body.sliced(end, newline + 1 - end).toByteArray() });
            start = newline + 1;
        }
        return doc;
    }

    // UTF-16LE: lines end at the code unit 0x000A; an odd last byte stays in the
    // last line's bytes so that it is written back as it was.
    auto unitAt = [&](qsizetype i) { return qFromLittleEndian<quint16>(body.data() + i); };
    qsizetype start = 0;
    qsizetype i = 0;
    // Units are read only at even offsets from the body's start; the bound ensures both bytes of a
    // unit exist.
    while (i + 1 < body.size()) {
        if (unitAt(i) == 0x000A) {
            qsizetype end = i;
            // The end - start >= 2 check keeps the search for 0x000D inside the current line.
            if (end - start >= 2 && unitAt(end - 2) == 0x000D)
                end -= 2;
            doc.m_lines.append({ body.sliced(start, end - start).toByteArray(),
                body.sliced(end, i + 2 - end).toByteArray() });
            start = i + 2;
        }
        i += 2;
    }
    // Keeps a last line that has no ending, together with any odd trailing byte.
    if (start < body.size())
        doc.m_lines.append({ body.sliced(start).toByteArray(), {} });
    return doc;
}

QByteArray ProfileDocument::toBytes() const
{
    QByteArray out = m_bom;
    for (const Line& line : m_lines)
        out += line.raw + line.eol;
    return out;
}

QString ProfileDocument::text(const Line& line) const
{
    if (m_encoding == Encoding::Utf8)
        return QString::fromUtf8(line.raw);
    // The halving drops an odd last byte from the text; that byte survives only in raw.
    QString result(line.raw.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < result.size(); ++i)
        result[i] = QChar(qFromLittleEndian<quint16>(line.raw.constData() + 2 * i));
    return result;
}

QByteArray ProfileDocument::encode(const QString& text) const
{
    if (m_encoding == Encoding::Utf8)
        return text.toUtf8();
    QByteArray result(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), result.data() + 2 * i);
    return result;
}

ProfileDocument::Parsed ProfileDocument::parse(const QString& text)
{
    Parsed parsed;
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    if (start == text.size() || text[start] == u';')
        return parsed;
    if (text[start] == u'[') {
        // The last ']' on the line counts, so "[a]b]" names "a]b". A line with no ']' after its
        // '[' stays Other.
        const qsizetype close = text.lastIndexOf(u']');
        if (close > start) {
            parsed.kind = Kind::Section;
            parsed.name = trimBlanks(text.mid(start + 1, close - start - 1));
        }
        return parsed;
    }
    // The search starts at the first non-blank, so a line such as "=x" gives a key with an empty
    // name.
    const qsizetype equals = text.indexOf(u'=', start);
    if (equals < 0)
        return parsed;
    parsed.kind = Kind::Key;
    parsed.name = trimBlanks(text.mid(start, equals - start));
    // Blanks after '=' are not skipped here; value trims them and setValue skips them.
    parsed.valueStart = equals + 1;
    return parsed;
}

qsizetype ProfileDocument::findSection(const QString& section) const
{
    // Trimmed like the parsed names, so " Main " finds [Main].
    const QString wanted = trimBlanks(section);
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Parsed parsed = parse(text(m_lines[i]));
        if (parsed.kind == Kind::Section && sameName(parsed.name, wanted))
            return i;
    }
    return -1;
}

void ProfileDocument::endLine(Line& line, const QByteArray& eol) const
{
    // A line that already has an ending keeps it; only an unterminated last line changes.
    if (!line.eol.isEmpty())
        return;
    // A stray odd byte at the end of a UTF-16 file would shift every unit after it.
    if (m_encoding == Encoding::Utf16Le && line.raw.size() % 2 != 0)
        line.raw.chop(1);
    line.eol = eol;
}

QByteArray ProfileDocument::newLineEnding() const
{
    for (const Line& line : m_lines) {
        if (!line.eol.isEmpty())
            return line.eol;
    }
    // A file with no ending anywhere, an empty one included, gets "\n" in its own encoding.
    return encode(QStringLiteral("\n"));
}

std::optional<QString> ProfileDocument::value(const QString& section, const QString& key) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const QString wanted = trimBlanks(key);
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        const QString lineText = text(m_lines[i]);
        const Parsed parsed = parse(lineText);
        // Reaching the next header ends the search, so keys of later sections are never read.
        if (parsed.kind == Kind::Section)
            break;
        if (parsed.kind != Kind::Key || !sameName(parsed.name, wanted))
            continue;
        QString result = lineText.mid(parsed.valueStart);
        // A value read back never holds a NUL: the text ends at the first one.
        const qsizetype nul = result.indexOf(QChar(0));
        if (nul >= 0)
            result.truncate(nul);
        result = trimBlanks(result);
        if (isQuoted(result))
            result = result.mid(1, result.size() - 2);
        return result;
    }
    return std::nullopt;
}

void ProfileDocument::setValue(const QString& section, const QString& key, const QString& value)
{
    // Taken before any line is added, so it reflects the file as it was read.
    const QByteArray eol = newLineEnding();
    const qsizetype header = findSection(section);
    if (header < 0) {
        if (!m_lines.isEmpty()) {
            // The last line gets an ending first. When it holds text, a blank line separates it
            // from the new section; an empty document starts directly with the header.
            endLine(m_lines.back(), eol);
            if (!trimBlanks(text(m_lines.back())).isEmpty())
                m_lines.append({ {}, eol });
        }
        m_lines.append({ encode(u'[' + section + u']'), eol });
        m_lines.append({ encode(key + u'=' + value), eol });
        return;
    }

    // Starting at the header lets a section that has no keys get the new key directly below its
    // header.
    qsizetype lastKey = header;
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        const QString lineText = text(m_lines[i]);
        const Parsed parsed = parse(lineText);
        if (parsed.kind == Kind::Section)
            break;
        if (parsed.kind != Kind::Key)
            continue;
        if (sameName(parsed.name, trimBlanks(key))) {
            // Keep the line up to the value as it was: its indent, the key's
            // spelling and the blanks around '='.
            qsizetype valueStart = parsed.valueStart;
            // Example: "  Name = old" has valueStart 8; skipping the blank moves it to 9, so the
            // line becomes "  Name = " followed by the value, and its ending is unchanged.
            while (valueStart < lineText.size() && isBlank(lineText[valueStart]))
                ++valueStart;
            m_lines[i].raw = encode(lineText.left(valueStart) + value);
            return;
        }
        // Only key lines move lastKey, so a new key goes after the last key and not after trailing
        // comments or blank lines.
        lastKey = i;
    }
    // The last key may be the file's unterminated last line, and the inserted line must not run
    // into it.
    endLine(m_lines[lastKey], eol);
    m_lines.insert(lastKey + 1, { encode(key + u'=' + value), eol });
}

QString storedForm(const QString& value)
{
    if (value.isEmpty())
        return value;
    // Example: `"x"` is stored as `""x""`; a read removes one pair of quotes and gives `"x"` back.
    if (isBlank(value.front()) || isBlank(value.back()) || isQuoted(value))
        return u'"' + value + u'"';
    return value;
}

} // namespace platform::profile
