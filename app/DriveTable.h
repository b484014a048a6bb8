#pragma once

#include "ImageFormat.h"

#include <cstdint>

// The device's drives by index, as the drive box lists them: 0 User, 1 System;
// index 2 is the e-mail configuration target, used only for its letter.
namespace drives {

inline constexpr int kUser = 0;
inline constexpr int kSystem = 1;
inline constexpr int kEmail = 2;

inline constexpr char kDriveLetters[3] = { 'd', 'c', 'f' };
inline constexpr uint32_t kDriveCapacity[2] = { fsimage::kUserDriveCapacity, fsimage::kSystemDriveCapacity };

} // namespace drives
