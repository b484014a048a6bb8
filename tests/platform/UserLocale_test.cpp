/*
 * Checks lcidForLocale, which maps a locale name to a Windows locale number and falls back to
 * 1033. It also checks userDefaultLcid, which takes the first nonempty of LC_ALL, LC_MESSAGES and
 * LANG. LocaleEnvironment sets those three variables for one case and puts their old values back
 * when it goes out of scope, unsetting any that were unset.
 */
#include "UserLocale.h"

#include <QByteArray>

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Sets the three locale variables for one test and puts the old values back.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* lcAll, const char* lcMessages, const char* lang)
    {
        set("LC_ALL", lcAll);
        set("LC_MESSAGES", lcMessages);
        set("LANG", lang);
    }
    // The fixed indices match the order in which the constructor calls set.
    ~LocaleEnvironment()
    {
        restore("LC_ALL", m_saved[0]);
        restore("LC_MESSAGES", m_saved[1]);
        restore("LANG", m_saved[2]);
    }

private:
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        // nullopt records an unset variable, so restore unsets it again rather than setting it
        // empty.
        m_saved[m_count++] = old ? std::optional<std::string>(old) : std::nullopt;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> m_saved[3];
    int m_count = 0;
};

} // namespace

TEST(UserLocale, LocaleNamesMapToWindowsIds)
{
    struct Case {
        const char* locale;
        int lcid;
    };
    // The codeset after the dot is ignored, and so is a modifier the table lacks (de_DE@euro), but
    // @latin gives sr_RS its own number. Hyphens and mixed case are accepted.
    const Case cases[] = {
        { "en_US", 1033 },
        { "en_GB.UTF-8", 2057 },
        { "de_DE.UTF-8", 1031 },
        { "de_AT", 3079 },
        { "de_CH.utf8", 2055 },
        { "de_DE@euro", 1031 },
        { "de_DE.ISO-8859-15@euro", 1031 },
        { "fr_FR", 1036 },
        { "fr_CA", 3084 },
        { "es_ES", 3082 },
        { "it_IT", 1040 },
        { "nl_NL", 1043 },
        { "pt_BR", 1046 },
        { "pt_PT", 2070 },
        { "ru_RU.KOI8-R", 1049 },
        { "pl_PL", 1045 },
        { "cs_CZ", 1029 },
        { "sv_SE", 1053 },
        { "da_DK", 1030 },
        { "fi_FI", 1035 },
        { "nb_NO", 1044 },
        { "ja_JP.eucJP", 1041 },
        { "ko_KR", 1042 },
        { "zh_CN.GB18030", 2052 },
        { "zh_TW.Big5", 1028 },
        { "zh_HK", 3076 },
        { "tr_TR", 1055 },
        { "el_GR", 1032 },
        { "hu_HU", 1038 },
        { "sr_RS", 10266 },
        { "sr_RS@latin", 9242 },
        { "de-AT", 3079 },
        { "DE_at", 3079 },
        // A language alone, or with a territory the table lacks: its main locale.
        { "de", 1031 },
        { "fr.UTF-8", 1036 },
        { "en", 1033 },
        { "de_BE", 1031 },
        { "pt", 1046 },
        { "zh", 2052 },
        // No usable locale: 1033.
        { "C", 1033 },
        { "C.UTF-8", 1033 },
        { "POSIX", 1033 },
        { "", 1033 },
        { "xx_YY", 1033 },
        { "@", 1033 },
        { "._@", 1033 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::lcidForLocale(QString::fromUtf8(c.locale)), c.lcid) << c.locale;
}

TEST(UserLocale, FirstSetVariableWins)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        int lcid;
    };
    // An empty variable counts as unset and falls through to the next. C or POSIX, once set, wins
    // and gives 1033 even when LANG names a real locale.
    const Case cases[] = {
        { "ja_JP.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", 1041 },
        { nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", 1031 },
        { "", "", "fr_FR.UTF-8", 1036 },
        { nullptr, nullptr, "de_AT.UTF-8", 3079 },
        { nullptr, nullptr, "C", 1033 },
        { "POSIX", nullptr, "de_DE", 1033 },
        { nullptr, nullptr, nullptr, 1033 },
    };
    for (const Case& c : cases) {
        // env lives for one iteration only, so each case starts again from the environment the
        // test began with.
        LocaleEnvironment env(c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(platform::userDefaultLcid(), c.lcid)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}
