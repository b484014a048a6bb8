#pragma once

#include <QString>
#include <optional>

// The per-user store of small preferences, in place of the registry key
// Software\Vexlar\AppLanguage\<application key> of the current user: a settings
// file Vexlar/AppLanguage/<application key>.conf in the user's configuration folder.
namespace platform::userstore {

// The application key is a plain name (no '/'); any other key is refused.
// Nothing here waits on a FIFO or other non-file standing where the file belongs.

// Opens the application's key, creating it (an empty file) when missing. False
// when it can be neither opened nor created.
bool openKey(const QString& appKey);

// The value as a 32-bit integer; none when the key or value is missing or the
// value is not a whole decimal integer in range. Never creates the key.
std::optional<int> readInt(const QString& appKey, const QString& valueName);

// False when the value could not be stored.
bool writeInt(const QString& appKey, const QString& valueName, int value);

} // namespace platform::userstore
