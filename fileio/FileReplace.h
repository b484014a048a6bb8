#pragma once

#include <string>
#include <sys/types.h>

namespace fileio {

// Replacing a file whole: the new bytes go into a new file beside the target,
// which is renamed over it only once complete. When these return false the
// target is as it was and nothing is left behind.

// Writes bytes over target; the file gets the permission bits of mode.
bool replaceFileWith(const std::string& target, const std::string& bytes, mode_t mode);

// Copies the regular file source over target, never onto itself. The copy gets
// the source's permissions and is writable by its owner.
bool copyFileReplacing(const std::string& source, const std::string& target);

} // namespace fileio
