#pragma once

#include "ProgramFolder.h"
#include "RecordingBoxes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

// A program folder of the test's own, where the test writes its language files.
class LanguageFixture : public ::testing::Test {
protected:
    void SetUp() override { platform::setProgramFolderForTesting(folder.path()); }
    void TearDown() override { platform::setProgramFolderForTesting(QString()); }

    // The user store outlives a test, so every test remembers its language under a key of its own.
    static QString appKey()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return QString::fromUtf8(test->test_suite_name()) + u'_' + QString::fromUtf8(test->name());
    }

    TestFolder folder;
    RecordingBoxes boxes;
};
