/*
 * Checks that extractFilePath returns a path's folder with its trailing slash, or empty when the
 * path has no folder.
 */
#include "ProgramFolder.h"

#include <gtest/gtest.h>

TEST(ProgramFolder, FolderPartKeepsTheTrailingSlash)
{
    EXPECT_EQ(platform::extractFilePath("/srv/pages/image.bin"), "/srv/pages/");
    EXPECT_EQ(platform::extractFilePath("image.bin"), "");
    EXPECT_EQ(platform::extractFilePath("/image.bin"), "/");
}
