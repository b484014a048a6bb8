#pragma once

#include <QString>
#include <optional>

// Protection of a stored secret for the current user: libsodium secretbox with a
// per-user key kept in the user's configuration folder (mode 0600, made on first
// use). The protected text is "zvp1:" followed by base64 of nonce and
// ciphertext, so a value stored in the clear can be told apart. Nothing here
// logs or reports a secret.
namespace platform::secretbox {

// <configuration folder>/Vexlar/secret.key: 32 random bytes. A file there that is
// not a key (wrong size, another owner, not a regular file) is never replaced:
// protection then fails instead of losing what the old key protects.
QString keyFilePath();

// True when the text carries the prefix of the protected form.
bool isProtected(const QString& stored);

// The protected form of the secret (a fresh nonce each time); none when the key
// can be neither read nor made.
std::optional<QString> protect(const QString& secret);

// The secret back; none when the text is not in protected form, was protected
// with another key (another user's) or is damaged. Never creates the key.
std::optional<QString> unprotect(const QString& stored);

} // namespace platform::secretbox
