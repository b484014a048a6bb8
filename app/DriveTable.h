#pragma once

#include <cstdint>

// The device's drives by index, as the drive box lists them: 0 User, 1 System;
// index 2 is the e-mail configuration target, used only for its letter.
namespace drives {

inline constexpr int kUser = 0;
inline constexpr int kSystem = 1;
inline constexpr int kEmail = 2;

inline constexpr char kDriveLetters[3] = { 'd', 'c', 'f' };
// What an image built for the User or the System drive may hold, in bytes.
inline constexpr uint32_t kDriveCapacity[2] = { 1792 * 1024, 256 * 1024 };

// The drive that a drive box index or a stored "Drive" number names: only the
// System drive's own index selects it; no selection, or any other number, is
// the User drive.
constexpr int boxDrive(int index)
{
    return index == kSystem ? kSystem : kUser;
}

} // namespace drives
