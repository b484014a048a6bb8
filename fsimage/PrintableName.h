// Names from outside (arguments, list lines) shown in messages.
#pragma once

#include <string>
#include <string_view>

namespace fsimage {

// The name as UTF-8 text for a message. Valid UTF-8 stands as it is; each byte
// that is not part of a valid sequence, and each byte of a control character,
// shows as \xHH. A name that is not UTF-8 is then never shown as another one
// that is, and a line break in a name cannot break the message.
std::string printableName(std::string_view name);

} // namespace fsimage
