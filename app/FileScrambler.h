#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The fixed seed of the scrambler's key stream. An image scrambled with it can
// only be unscrambled with it.
inline constexpr uint32_t ScrambleSeed = 0x5EED1A7Bu;

// Combines every byte of the file by exclusive-or with a key stream that starts
// over at every call, so a second call restores the bytes. The file is rewritten
// through a temporary file in its folder and a rename, chunk by chunk, so any
// size costs the same small memory: when it returns false the file is as it was.
bool ScrambleFile(const std::string& path);

// The key stream from its start, applied to bytes in order: successive calls
// continue it where the last one ended, so a file may go through in chunks.
class Scrambler {
public:
    Scrambler();
    void apply(char* bytes, size_t count);

private:
    uint32_t m_state;
};

// The same exclusive-or on bytes in memory: the key stream starts over at byte 0.
void scrambleBytes(std::string& bytes);
