#pragma once

#include "ImageReporter.h"

#include <string>
#include <vector>

// Records the image code's messages instead of showing them.
class RecordingImageReporter final : public fsimage::ImageReporter {
public:
    struct Message {
        std::string text;
        std::string title; // empty for a plain message
        bool warningIcon = false;
        bool plain = false;
    };

    void showMessage(const std::string& text) override { messages.push_back({ text, {}, false, true }); }
    void showBox(const std::string& text, const std::string& title, bool warningIcon) override
    {
        messages.push_back({ text, title, warningIcon, false });
    }

    std::vector<Message> messages;
};
