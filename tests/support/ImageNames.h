#pragma once

#include "ImageReader.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The names an image holds, in chain order; an image that breaks a rule of the
// format fails the test.
inline std::vector<std::string> imageNames(const std::string& imagePath)
{
    const fsimage::ImageReadResult image = fsimage::readImage(imagePath);
    EXPECT_TRUE(image.ok()) << image.error;
    std::vector<std::string> names;
    for (const fsimage::ImageEntry& entry : image.entries)
        names.push_back(entry.Name);
    return names;
}
