/*
 * Turns a byte string into message text one UTF-8 sequence at a time. sequenceLength decodes a
 * valid sequence, isControl decides whether its code point may stand, and appendEscaped writes
 * each byte to be escaped as \xHH with upper-case hex digits.
 */
#include "PrintableName.h"

namespace fsimage {

namespace {

// The length of the valid UTF-8 sequence at the start of bytes, 0 when there is none.
size_t sequenceLength(std::string_view bytes, char32_t& code)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    // The range of the second byte rules out overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // Leads 0xC0 and 0xC1 are left out because they only start overlong two-byte forms; leads
    // above 0xF4 would start code points above U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input counts as invalid, so each of its bytes is
    // escaped on its own.
    if (bytes.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < low || next > high)
            return 0;
        code = (code << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

bool isControl(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void appendEscaped(std::string& text, unsigned char byte)
{
    static const char kDigits[] = "0123456789ABCDEF";
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
}

} // namespace

std::string printableName(std::string_view name)
{
    std::string text;
    text.reserve(name.size());
    while (!name.empty()) {
        char32_t code = 0;
        const size_t length = sequenceLength(name, code);
        // Only the first byte is escaped and scanning resumes at the next byte, so a valid
        // sequence after a stray byte still shows as text.
        if (length == 0) {
            appendEscaped(text, static_cast<unsigned char>(name[0]));
            name.remove_prefix(1);
            continue;
        }
        // For example, C2 85 decodes to U+0085, a C1 control, and shows as \xC2\x85, while C3 A9
        // decodes to U+00E9 and stays as it is.
        if (isControl(code)) {
            for (size_t i = 0; i < length; ++i)
                appendEscaped(text, static_cast<unsigned char>(name[i]));
        } else {
            text.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return text;
}

} // namespace fsimage
