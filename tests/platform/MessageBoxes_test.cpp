/*
 * Tests the message-box helpers. exceptionBoxText adds a full stop only when the last character
 * sorts after '.'. showCurrentException, called inside a catch block, records an exception box
 * with the std::exception message, or with empty text for a thrown int.
 */
#include "Application.h"
#include "MessageBoxes.h"
#include "RecordingBoxes.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(MessageBoxes, ExceptionTextGetsAFullStopOnlyAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(platform::exceptionBoxText("Disk full"), "Disk full.");
    EXPECT_EQ(platform::exceptionBoxText("Done."), "Done.");
    // '?' (0x3F) sorts after '.' (0x2E) and so gets a stop; '-' (0x2D) sorts before it and does
    // not.
    EXPECT_EQ(platform::exceptionBoxText("Why?"), "Why?.");
    EXPECT_EQ(platform::exceptionBoxText("a-"), "a-");
    EXPECT_EQ(platform::exceptionBoxText(""), "");
}

TEST(MessageBoxes, CurrentExceptionIsShownWithItsMessageOrEmpty)
{
    RecordingBoxes boxes;
    try {
        throw std::runtime_error("Host Lookup Canceled");
    } catch (...) {
        platform::showCurrentException();
    }
    try {
        throw 42;
    } catch (...) {
        platform::showCurrentException();
    }
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].kind, RecordingBoxes::Box::Exception);
    EXPECT_EQ(boxes.boxes[0].text, "Host Lookup Canceled");
    EXPECT_EQ(boxes.boxes[1].text, "");
}
