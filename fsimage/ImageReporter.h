// Where the image code sends its messages. The caller hands one in: the program
// shows message boxes, a test records them. Texts are UTF-8.
#pragma once

#include <string>

namespace fsimage {

class ImageReporter {
public:
    virtual ~ImageReporter() = default;

    // A plain message: the program's title as caption, no icon, one OK button.
    virtual void showMessage(const std::string& text) = 0;
    // A box with a caption of its own, with or without the warning icon.
    virtual void showBox(const std::string& text, const std::string& title, bool warningIcon) = 0;
};

} // namespace fsimage
