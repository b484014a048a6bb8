// A folder's names in a fixed order, so one folder always gives the same image:
// the order of an NTFS listing, by the names in upper case, ties by their bytes.
#pragma once

#include <string>
#include <vector>

namespace fsimage {

// True when a sorts before b. Only ASCII letters are upper-cased, so the order
// does not depend on the locale.
bool listingOrderLess(const std::string& a, const std::string& b);

// Every name in the folder but "." and "..", hidden ones included, in listing
// order. False when the folder cannot be listed.
bool listFolder(const std::string& folder, std::vector<std::string>& names);

} // namespace fsimage
