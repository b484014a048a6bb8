#pragma once

#include <QString>
#include <optional>

// Protection of a stored secret for the current user: libsodium secretbox with a
// per-user key kept in the user's configuration folder (mode 0600, made on first
// use). The protected text carries a fixed prefix, so a value stored in the
// clear can be told apart.
namespace platform::secretbox {

bool isProtected(const QString& stored);

// The protected form of the secret; none when the key cannot be made or read.
std::optional<QString> protect(const QString& secret);

// The secret back; none when the text is not protected by this user's key or is damaged.
std::optional<QString> unprotect(const QString& stored);

} // namespace platform::secretbox
