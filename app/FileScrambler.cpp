#include "FileScrambler.h"

#include "FileReplace.h"

namespace {

// The C runtime's rand() of the device's tools: a 32-bit linear congruential
// state, 15 bits drawn from bits 16-30.
uint32_t draw(uint32_t& state)
{
    state = state * 22695477u + 1u;
    return (state >> 16) & 0x7FFF;
}

} // namespace

Scrambler::Scrambler()
    : m_state(ScrambleSeed)
{
    draw(m_state); // seeding draws once; that value is never used
}

void Scrambler::apply(char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(
            static_cast<unsigned char>(bytes[i]) ^ static_cast<unsigned char>(draw(m_state)));
}

bool ScrambleFile(const std::string& path)
{
    Scrambler key;
    return fileio::rewriteFile(path, [&key](char* bytes, size_t count) { key.apply(bytes, count); });
}

void scrambleBytes(std::string& bytes)
{
    Scrambler().apply(bytes.data(), bytes.size());
}
