/*
 * Maps a POSIX locale name to a Windows locale number through a fixed table and reads the user's
 * locale from the environment. lcidForLocale drops the codeset and keeps any modifier. It then
 * tries an exact row with the modifier, an exact row without it, and finally the first row of the
 * same language, falling back to kEnglishUnitedStates. userDefaultLcid passes it the first
 * non-empty value of LC_ALL, LC_MESSAGES and LANG.
 */
#include "UserLocale.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>

namespace platform {

namespace {

constexpr int kEnglishUnitedStates = 1033;

struct LocaleId {
    const char* name; // language_TERRITORY, or language@modifier
    int lcid;
};

// Common locales and their Windows IDs. For each language the first row is the
// one a bare language name ("de") stands for.
constexpr LocaleId kLocales[] = {
    { "en_US", 1033 },
    { "en_GB", 2057 },
    { "en_AU", 3081 },
    { "en_CA", 4105 },
    { "en_NZ", 5129 },
    { "en_IE", 6153 },
    { "en_ZA", 7177 },
    { "en_IN", 16393 },
    { "de_DE", 1031 },
    { "de_CH", 2055 },
    { "de_AT", 3079 },
    { "de_LU", 4103 },
    { "de_LI", 5127 },
    { "fr_FR", 1036 },
    { "fr_BE", 2060 },
    { "fr_CA", 3084 },
    { "fr_CH", 4108 },
    { "fr_LU", 5132 },
    { "es_ES", 3082 },
    { "es_MX", 2058 },
    { "es_CO", 9226 },
    { "es_AR", 11274 },
    { "es_CL", 13322 },
    { "es_US", 21514 },
    { "it_IT", 1040 },
    { "it_CH", 2064 },
    { "nl_NL", 1043 },
    { "nl_BE", 2067 },
    { "pt_BR", 1046 },
    { "pt_PT", 2070 },
    { "ru_RU", 1049 },
    { "uk_UA", 1058 },
    { "be_BY", 1059 },
    { "pl_PL", 1045 },
    { "cs_CZ", 1029 },
    { "sk_SK", 1051 },
    { "sl_SI", 1060 },
    { "hr_HR", 1050 },
    { "sr_RS", 10266 },
    { "sr_RS@latin", 9242 },
    { "bg_BG", 1026 },
    { "ro_RO", 1048 },
    { "hu_HU", 1038 },
    { "sv_SE", 1053 },
    { "sv_FI", 2077 },
    { "da_DK", 1030 },
    { "fi_FI", 1035 },
    { "nb_NO", 1044 },
    { "no_NO", 1044 },
    { "nn_NO", 2068 },
    { "is_IS", 1039 },
    { "et_EE", 1061 },
    { "lv_LV", 1062 },
    { "lt_LT", 1063 },
    { "el_GR", 1032 },
    { "tr_TR", 1055 },
    { "he_IL", 1037 },
    { "ar_SA", 1025 },
    { "ar_EG", 3073 },
    { "fa_IR", 1065 },
    { "hi_IN", 1081 },
    { "th_TH", 1054 },
    { "vi_VN", 1066 },
    { "id_ID", 1057 },
    { "ms_MY", 1086 },
    { "ja_JP", 1041 },
    { "ko_KR", 1042 },
    { "zh_CN", 2052 },
    { "zh_TW", 1028 },
    { "zh_HK", 3076 },
    { "zh_SG", 4100 },
    { "zh_MO", 5124 },
    { "ca_ES", 1027 },
    { "eu_ES", 1069 },
    { "gl_ES", 1110 },
};

const char* localeFromEnvironment()
{
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(name);
        // An unset or empty variable passes the choice to the next one in this order.
        if (value && *value)
            return value;
    }
    return nullptr;
}

} // namespace

int lcidForLocale(const QString& locale)
{
    // language[_TERRITORY][.codeset][@modifier]; the codeset plays no part.
    QString name = locale.trimmed();
    QString modifier;
    // The modifier is cut first because it follows the codeset: "de_AT.UTF-8@euro" gives modifier
    // "@euro" and, after the dot is cut, name "de_AT".
    const qsizetype at = name.indexOf(u'@');
    if (at >= 0) {
        modifier = name.mid(at);
        name.truncate(at);
    }
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    // "pt-BR" thus matches the row "pt_BR".
    name.replace(u'-', u'_');
    if (name.isEmpty() || name == u"C" || name == u"POSIX")
        return kEnglishUnitedStates;

    // The text before the first '_'; a name without one is its own language.
    const QString language = name.section(u'_', 0, 0);
    // Example: "sr_RS@latin" matches its own row. "de_AT@euro" has no row, so "de_AT" is tried
    // next and matches. Letter case is ignored.
    for (const QString& wanted : { name + modifier, name }) {
        for (const LocaleId& entry : kLocales) {
            if (wanted.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
                return entry.lcid;
        }
    }
    // Only the language counts here, and table order decides: "de" or "de_XX" gets the first "de"
    // row, while a modifier plays no part.
    for (const LocaleId& entry : kLocales) {
        if (language.compare(QString::fromLatin1(entry.name).section(u'_', 0, 0), Qt::CaseInsensitive) == 0)
            return entry.lcid;
    }
    return kEnglishUnitedStates;
}

int userDefaultLcid()
{
    const char* locale = localeFromEnvironment();
    // The variable's bytes are decoded in the local 8-bit encoding; with no variable set, the
    // result is kEnglishUnitedStates.
    return locale ? lcidForLocale(QString::fromLocal8Bit(locale)) : kEnglishUnitedStates;
}

} // namespace platform
