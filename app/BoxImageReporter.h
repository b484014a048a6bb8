#pragma once

#include "ImageReporter.h"

// Shows the image code's messages in the program's message boxes.
class BoxImageReporter final : public fsimage::ImageReporter {
public:
    void showMessage(const std::string& text) override;
    void showBox(const std::string& text, const std::string& title, bool warningIcon) override;
};
