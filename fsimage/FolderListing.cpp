/*
 * Lists a folder's entries other than "." and ".." and sorts them with listingOrderLess. That
 * order compares upper-cased ASCII bytes, puts a name before any longer name it is a prefix of,
 * and lets raw bytes break ties that differ only in case.
 */
#include "FolderListing.h"

#include "AsciiCase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace fsimage {

bool listingOrderLess(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char ca = asciiUpper(static_cast<unsigned char>(a[i]));
        const unsigned char cb = asciiUpper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Equal but for letter case: the bytes decide, so the order is total.
    return std::memcmp(a.data(), b.data(), common) < 0;
}

bool listFolder(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    // c_str() would end the path at an embedded NUL and so list a different folder.
    if (folder.find('\0') != std::string::npos)
        return false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool ok = true;
    for (;;) {
        // Cleared so that a null readdir result can tell the end of the listing (errno still 0)
        // from a read error.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), listingOrderLess);
    return ok;
}

} // namespace fsimage
