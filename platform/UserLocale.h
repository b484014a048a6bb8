#pragma once

#include <QString>

namespace platform {

// The user's default locale as a Windows locale ID, taken from LC_ALL,
// LC_MESSAGES or LANG (the first one set and not empty); "C", "POSIX" or none
// gives 1033.
int userDefaultLcid();

// The Windows locale ID of a POSIX locale name such as "de_AT.UTF-8" or
// "sr_RS@latin": looked up in a table of the common locales, a language alone
// ("de") or an unknown territory of a known language gives that language's main
// locale; "C", "POSIX", empty or unknown gives 1033.
int lcidForLocale(const QString& locale);

} // namespace platform
