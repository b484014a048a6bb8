#pragma once

#include <QStringView>

namespace platform {

// Names that the program compares without regard to case (command-line
// switches, profile sections and keys) are ASCII words: only A-Z and a-z pair
// up, whatever the process locale, so no other letter (a long s, a Turkish
// dotted or dotless i, a Kelvin sign) ever stands in for an ASCII one.
bool equalsIgnoringAsciiCase(QStringView a, QStringView b);

} // namespace platform
