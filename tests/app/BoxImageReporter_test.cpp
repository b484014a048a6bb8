/*
 * Checks that BoxImageReporter sends a plain message to a plain box and a titled one to a titled
 * box with its caption, in call order; RecordingBoxes, once made, collects each box shown.
 */
#include "BoxImageReporter.h"
#include "RecordingBoxes.h"

#include <gtest/gtest.h>

namespace {

TEST(BoxImageReporterTest, PlainMessagesAndTitledBoxesReachTheProgramsBoxes)
{
    RecordingBoxes boxes;
    BoxImageReporter reporter;

    // The bytes \xC3\xA9 are é in UTF-8, and the expectation below shows the text is decoded as
    // UTF-8.
    reporter.showMessage("Error: File ( /caf\xC3\xA9.htm size == 0 !");
    reporter.showBox("Total memory usage : 1 Kb", "File Size Error", true);
    reporter.showBox("Total memory usage : 1 Kb", "File Size Statistics", false);

    ASSERT_EQ(boxes.boxes.size(), 3);
    EXPECT_EQ(boxes.boxes[0].kind, RecordingBoxes::Box::Plain);
    EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8("Error: File ( /caf\u00e9.htm size == 0 !"));
    EXPECT_EQ(boxes.boxes[1].kind, RecordingBoxes::Box::Titled);
    EXPECT_EQ(boxes.boxes[1].caption, "File Size Error");
    // The last argument of showBox picks the icon: true gives a warning icon, false gives none.
    EXPECT_EQ(boxes.boxes[1].icon, platform::BoxIcon::Warning);
    EXPECT_EQ(boxes.boxes[2].caption, "File Size Statistics");
    EXPECT_EQ(boxes.boxes[2].icon, platform::BoxIcon::None);
}

} // namespace
