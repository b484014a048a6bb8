/*
 * Checks that ProfileDocument matches section and key names by ASCII letter case only, both in the
 * default process locale and inside ZORVANE_IN_TURKISH_LOCALE. It also checks that setValue under
 * a look-alike name adds a new key or section instead of overwriting the stored value.
 */
#include "ProcessLocale.h"
#include "ProfileDocument.h"

#include <gtest/gtest.h>

namespace {

using platform::profile::ProfileDocument;

const QByteArray kSettings("[Init Data]\nHostIp=10.0.0.1\nImageFileName=a.bin\n[Last]\nDisk=2\n");

// Section and key names match when they differ in ASCII letter case only; a
// look-alike letter from elsewhere in Unicode names another section or key.
void expectNamesFoldAsciiOnly()
{
    const ProfileDocument doc = ProfileDocument::fromBytes(kSettings);
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char* value; // nullptr: not found
    } cases[] = {
        { u"Init Data", u"HostIp", "10.0.0.1" },
        { u"INIT DATA", u"HOSTIP", "10.0.0.1" },
        { u"init data", u"hostip", "10.0.0.1" },
        { u"last", u"DISK", "2" },
        { u"\u0130nit Data", u"HostIp", nullptr }, // Turkish dotted capital I
        { u"\u0131nit data", u"HostIp", nullptr }, // Turkish dotless small i
        { u"Init Data", u"Host\u0130p", nullptr },
        { u"INIT DATA", u"HOST\u0131P", nullptr },
        { u"Init Data", u"\u0130mageFileName", nullptr },
        { u"La\u017Ft", u"Disk", nullptr }, // long s
        { u"Last", u"Di\u017Fk", nullptr },
        { u"LA\u017FT", u"DI\u017FK", nullptr },
    };
    for (const Case& c : cases) {
        const QString section = QString::fromUtf16(c.section);
        const QString key = QString::fromUtf16(c.key);
        SCOPED_TRACE((section + u'.' + key).toStdString());
        // value gives an empty optional when the section or the key is not found.
        const std::optional<QString> value = doc.value(section, key);
        if (c.value)
            EXPECT_EQ(value, QString::fromLatin1(c.value));
        else
            EXPECT_FALSE(value.has_value());
    }
}

TEST(ProfileDocumentNames, FoldAsciiCaseOnly)
{
    expectNamesFoldAsciiOnly();
}

TEST(ProfileDocumentNames, FoldAsciiCaseOnlyInTurkish)
{
    // The same table must hold inside this scope, so name matching cannot depend on the process
    // locale.
    ZORVANE_IN_TURKISH_LOCALE(turkish);
    expectNamesFoldAsciiOnly();
}

TEST(ProfileDocumentNames, WriteUnderALookAlikeNameLeavesTheStoredValue)
{
    ProfileDocument doc = ProfileDocument::fromBytes(kSettings);
    doc.setValue(QStringLiteral("LA\u017FT"), QStringLiteral("Disk"), QStringLiteral("7"));
    doc.setValue(QStringLiteral("init data"), QStringLiteral("HOST\u0130P"), QStringLiteral("x"));
    // A plain case difference finds HostIp and replaces its value, keeping the key's spelling from
    // the file.
    doc.setValue(QStringLiteral("INIT DATA"), QStringLiteral("hostip"), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(doc.value(QStringLiteral("Last"), QStringLiteral("Disk")), QStringLiteral("2"));
    EXPECT_EQ(doc.value(QStringLiteral("Init Data"), QStringLiteral("HostIp")), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(QString::fromUtf8(doc.toBytes()),
        QStringLiteral("[Init Data]\nHostIp=10.0.0.9\nImageFileName=a.bin\nHOST\u0130P=x\n"
                       "[Last]\nDisk=2\n\n[LA\u017FT]\nDisk=7\n"));
}

} // namespace
