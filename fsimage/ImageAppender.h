// Extends an existing image in place with the files a list names, for images
// handed over by another program.
#pragma once

#include "ImageReporter.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace fsimage {

// Appends one entry per pair of lines of the list file (source path, stored
// name) behind the image's old end, relinks the chain, rewrites TotalLength and
// reports the usage against capacity (bytes, above 0) in a box. Returns the new
// total length, also when it exceeds the capacity; 0 on failure, and then the
// image holds exactly the bytes it held before the call.
int64_t AppendFilesToImage(
    const std::string& imagePath, const std::string& listPath, uint32_t capacity, ImageReporter& reporter);

// The usage report's text for an image of total bytes.
std::string appendUsageText(uint64_t total, uint32_t capacity);

namespace detail {
// How the appender closes the image once it is complete (std::fclose); a test
// puts in one that fails, as a close on a network file system may.
extern int (*closeImageStream)(std::FILE*);
} // namespace detail

} // namespace fsimage
