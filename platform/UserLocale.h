#pragma once

namespace platform {

// The user's default locale as a Windows locale ID, taken from LC_ALL,
// LC_MESSAGES or LANG (the first one set); "C", "POSIX" or none gives 1033.
int userDefaultLcid();

} // namespace platform
