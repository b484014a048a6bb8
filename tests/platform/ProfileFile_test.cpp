/*
 * Exercises profile::readString, readInt and writeString on INI-style files in a fresh temporary
 * folder per test. Reads are checked for parsing rules, cuts to the buffer size, number parsing,
 * UTF-8 and UTF-16 input, and damaged, oversized or special files. Writes are checked for changing
 * one line while keeping every other byte, line end and encoding, for refusing text that would
 * break the layout, and for replacing the file by rename through links with its permissions kept.
 * put writes raw bytes, and contents reads them back or gives <missing>.
 */
#include "ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace profile = platform::profile;

namespace {

class ProfileFile : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("test.ini")) const { return m_dir.filePath(name); }

    void put(const QByteArray& bytes, const QString& name = QStringLiteral("test.ini")) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray contents(const QString& name = QStringLiteral("test.ini")) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QString read(const QString& section, const QString& key, const QString& def = QStringLiteral("<def>"),
        int size = 100) const
    {
        return profile::readString(path(), section, key, def, size);
    }

    QTemporaryDir m_dir;
};

QByteArray utf16le(const QString& text)
{
    // A little-endian byte order mark comes first, then each UTF-16 unit low byte first: 'A'
    // (0x0041) becomes 0x41 0x00.
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

} // namespace

TEST_F(ProfileFile, ReadRules)
{
    put("; a comment=with equals\n"
        "top=before any section\n"
        "[Init Data]\n"
        "HostIp=10.0.0.1\n"
        "  Spaced Key  =   spaced value  \n"
        "Empty=\n"
        "Blank=   \n"
        "Quoted=\"  keep blanks  \"\n"
        "HalfQuote=\"open\n"
        "OneQuote=\"\n"
        "DoubleQuoted=\"\"x\"\"\n"
        "SingleQuoted='x'\n"
        "Equals=a=b=c\n"
        "no equals sign here\n"
        ";HostIp=commented\n"
        "Dup=first\n"
        "Dup=second\n"
        "Tabs=\tvalue\t\r\n"
        "[ other ]\n"
        "HostIp=other section\n"
        "[init data]\n"
        "Later=in a repeated section\n");

    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Names are trimmed and compared without ASCII case. A value is trimmed and split at the first
    // '='. It loses quotes only when a double quote both opens and closes it, one pair at a time.
    // Lines before any section, lines without '=' and ';' lines are not keys, and the first of
    // duplicate keys wins.
    const Case cases[] = {
        { "Init Data", "HostIp", "10.0.0.1" },
        { "INIT DATA", "hostip", "10.0.0.1" },
        { "Init Data", "Spaced Key", "spaced value" },
        { "Init Data", "Empty", "" },
        { "Init Data", "Blank", "" },
        { "Init Data", "Quoted", "  keep blanks  " },
        { "Init Data", "HalfQuote", "\"open" },
        { "Init Data", "OneQuote", "\"" },
        { "Init Data", "DoubleQuoted", "\"x\"" },
        { "Init Data", "SingleQuoted", "'x'" },
        { "Init Data", "Equals", "a=b=c" },
        { "Init Data", "no equals sign here", "<def>" },
        { "Init Data", ";HostIp", "<def>" },
        { "Init Data", "Dup", "first" },
        { "Init Data", "Tabs", "value" },
        { "Init Data", "Missing", "<def>" },
        { "Init Data", "top", "<def>" },
        { "other", "HostIp", "other section" },
        // The first of two sections with one name is the one read.
        { "Init Data", "Later", "<def>" },
        { "Nowhere", "HostIp", "<def>" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.section, c.key), QString::fromUtf8(c.expected)) << c.section << " / " << c.key;
}

TEST_F(ProfileFile, MissingOrUnreadableFileGivesTheDefault)
{
    // No file exists yet, so both reads fall back to their defaults.
    EXPECT_EQ(read("Init Data", "HostIp", "192.168.2.33"), "192.168.2.33");
    EXPECT_EQ(profile::readInt(path(), "Init Data", "Drive", 7), 7);

    // A dangling link, and below a folder in place of the file, also read as missing.
    ASSERT_EQ(::symlink("/nonexistent/target", path().toLocal8Bit().constData()), 0);
    EXPECT_EQ(read("Init Data", "HostIp", "dangling"), "dangling");

    QDir(m_dir.path()).mkdir("folder.ini");
    EXPECT_EQ(profile::readString(path("folder.ini"), "a", "b", "dir", 100), "dir");
}

TEST_F(ProfileFile, FifoIsNeverWaitedFor)
{
    ASSERT_EQ(::mkfifo(path().toLocal8Bit().constData(), 0600), 0);
    // Without O_NONBLOCK and the type check this read would wait for a writer forever.
    EXPECT_EQ(read("Init Data", "HostIp", "fifo"), "fifo");
    // The write refuses too and leaves the FIFO in place instead of creating a regular file.
    EXPECT_FALSE(profile::writeString(path(), "Init Data", "HostIp", "x"));
    EXPECT_FALSE(QFileInfo(path()).isFile());
}

TEST_F(ProfileFile, TextIsCutToTheBufferDefaultToo)
{
    const QString long150(150, u'x');
    put("[s]\nlong=" + long150.toUtf8() + "\nshort=abc\n");
    // At most size - 1 characters come back: size 100 gives 99 of 150, 4 gives all of abc, 3 gives
    // ab, and 1 or 0 give nothing.
    EXPECT_EQ(read("s", "long", "", 100), QString(99, u'x'));
    EXPECT_EQ(read("s", "short", "", 4), "abc");
    EXPECT_EQ(read("s", "short", "", 3), "ab");
    EXPECT_EQ(read("s", "short", "", 1), "");
    EXPECT_EQ(read("s", "short", "", 0), "");
    EXPECT_EQ(read("s", "missing", QString(1200, u'd'), 1000), QString(999, u'd'));
    // A cut never leaves half a surrogate pair.
    put("[s]\nemoji=ab\xF0\x9F\x98\x80z\n");
    // The emoji is a surrogate pair. Size 4 leaves room for three units, which would split it
    // after "ab", so only "ab" returns; size 5 fits both units.
    EXPECT_EQ(read("s", "emoji", "", 4), "ab");
    EXPECT_EQ(read("s", "emoji", "", 5), QString::fromUtf8("ab\xF0\x9F\x98\x80"));
}

TEST_F(ProfileFile, NumbersAreTheLeadingDecimalDigits)
{
    put("[n]\n"
        "plain=42\nneg=-17\nplus=+8\ntrail=12abc\nblank=  5  \nquoted=\"9\"\n"
        "word=abc\nempty=\nsign=-\nspaceAfterSign=- 5\nhex=0x1F\n"
        "max=2147483647\nmin=-2147483648\nover=2147483648\nunder=-2147483649\n"
        "huge=99999999999999999999999999\nzeros=0000000000000000000000012\n");
    // Leading blanks and surrounding quotes are removed and one sign is allowed. Digits are read
    // up to the first non-digit, so 12abc gives 12 and 0x1F gives 0. No digits, or a value beyond
    // the int range, gives the default rather than a clamped number. Leading zeros do not count
    // toward overflow.
    struct Case {
        const char* key;
        int expected;
    };
    const Case cases[] = {
        { "plain", 42 },
        { "neg", -17 },
        { "plus", 8 },
        { "trail", 12 },
        { "blank", 5 },
        { "quoted", 9 },
        { "word", -99 },
        { "empty", -99 },
        { "sign", -99 },
        { "spaceAfterSign", -99 },
        { "hex", 0 },
        { "max", 2147483647 },
        { "min", -2147483647 - 1 },
        { "over", -99 },
        { "under", -99 },
        { "huge", -99 },
        { "zeros", 12 },
        { "missing", -99 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile::readInt(path(), "n", c.key, -99), c.expected) << c.key;
}

TEST_F(ProfileFile, EncodingsAndLineEndings)
{
    // A UTF-8 byte order mark is skipped, and CRLF line ends are accepted.
    put("\xEF\xBB\xBF[Init Data]\r\nName=Gr\xC3\xBC\xC3\x9F"
        "e\r\n");
    EXPECT_EQ(read("Init Data", "Name"),
        QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                          "e"));

    put(utf16le(QString::fromUtf8("[StringTable]\r\nfmMain.Start=\xE5\xBC\x80\xE5\xA7\x8B\r\n")));
    EXPECT_EQ(read("StringTable", "fmMain.Start"), QString::fromUtf8("\xE5\xBC\x80\xE5\xA7\x8B"));
    // Name folding works on UTF-16 files as well.
    EXPECT_EQ(read("stringtable", "FMMAIN.START"), QString::fromUtf8("\xE5\xBC\x80\xE5\xA7\x8B"));
}

TEST_F(ProfileFile, DamagedFilesGiveDefaults)
{
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(static_cast<char>((i * 131) & 0xFF));
    // Each damaged input must give at most 99 characters and let readInt return. The inputs cover
    // arbitrary bytes, a very long value, embedded NULs, bare byte order marks, an unclosed
    // header, invalid UTF-8 and stray brackets.
    const QByteArray damaged[] = {
        binary,
        "[s]\nk=" + QByteArray(1 << 20, 'v') + "\n",
        QByteArray("[s]\nk=a\0b\n", 10),
        "\xFF\xFE[\0s\0]\0\n\0k\0=\0v",
        "\xFF\xFE",
        "\xEF\xBB\xBF",
        "[s\nk=v\n",
        "[s]\nk=\xC3\x28\xFF\n",
        "]]]][[[[====\n\n\n",
    };
    for (const QByteArray& bytes : damaged) {
        put(bytes);
        const QString text = read("s", "k");
        EXPECT_LE(text.size(), 99);
        (void)profile::readInt(path(), "s", "k", 0);
    }
    // A NUL ends the value, so a\0b reads as a.
    put(QByteArray("[s]\nk=a\0b\n", 10));
    EXPECT_EQ(read("s", "k"), "a");
}

TEST_F(ProfileFile, WriteIntoMissingFileCreatesSection)
{
    // A missing file is created with the section header, the key line and LF line ends. An empty
    // value is written as Password= and reads back empty.
    ASSERT_TRUE(profile::writeString(path(), "Init Data", "HostIp", "192.168.2.33"));
    EXPECT_EQ(contents(), "[Init Data]\nHostIp=192.168.2.33\n");
    ASSERT_TRUE(profile::writeString(path(), "Init Data", "Password", ""));
    EXPECT_EQ(contents(), "[Init Data]\nHostIp=192.168.2.33\nPassword=\n");
    EXPECT_EQ(read("Init Data", "Password"), "");
}

TEST_F(ProfileFile, WriteKeepsEveryOtherLine)
{
    const QByteArray original = "; settings of the device\r\n"
                                "[Other]\r\n"
                                "HostIp=untouched\r\n"
                                "\r\n"
                                "[init data]\r\n"
                                "  hostip = 1.2.3.4\r\n"
                                "Drive=1\r\n"
                                "; trailing comment\r\n"
                                "\r\n"
                                "[Last]\r\n"
                                "x=y";
    put(original);

    // The existing key keeps its indent, spelling and blanks around '='; only its value changes. A
    // new key goes after the section's last key line, before its trailing comment. A key for the
    // last section follows its last line, which first gets the file's CRLF end, and a new section
    // is appended after a blank line.
    ASSERT_TRUE(profile::writeString(path(), "Init Data", "HostIp", "10.0.0.9"));
    ASSERT_TRUE(profile::writeString(path(), "Init Data", "Password", "zvp1:abc"));
    ASSERT_TRUE(profile::writeString(path(), "Last", "new", "1"));
    ASSERT_TRUE(profile::writeString(path(), "Fresh", "k", "v"));
    EXPECT_EQ(contents(),
        "; settings of the device\r\n"
        "[Other]\r\n"
        "HostIp=untouched\r\n"
        "\r\n"
        "[init data]\r\n"
        "  hostip = 10.0.0.9\r\n"
        "Drive=1\r\n"
        "Password=zvp1:abc\r\n"
        "; trailing comment\r\n"
        "\r\n"
        "[Last]\r\n"
        "x=y\r\n"
        "new=1\r\n"
        "\r\n"
        "[Fresh]\r\n"
        "k=v\r\n");
}

TEST_F(ProfileFile, WriteChangesOnlyTheFirstOfRepeatedKeysAndSections)
{
    put("[s]\nk=1\nk=2\n[S]\nk=3\n");
    // Only the first k of the first matching section changes. The later k and the [S] section,
    // which names the same section in other case, stay.
    ASSERT_TRUE(profile::writeString(path(), "s", "K", "9"));
    EXPECT_EQ(contents(), "[s]\nk=9\nk=2\n[S]\nk=3\n");
    EXPECT_EQ(read("s", "k"), "9");
}

TEST_F(ProfileFile, WriteIntoEmptySectionGoesRightAfterItsHeader)
{
    put("[a]\n\n; about b\n[b]\nz=1\n");
    // The new key goes right after [a], not after the blank line and the comment that come before
    // [b].
    ASSERT_TRUE(profile::writeString(path(), "a", "k", "v"));
    EXPECT_EQ(contents(), "[a]\nk=v\n\n; about b\n[b]\nz=1\n");
}

TEST_F(ProfileFile, WriteKeepsBytesThatAreNotUtf8)
{
    const QByteArray latin1Line = "Name=Gr\xFC\xDF"
                                  "e\n";
    put("[a]\n" + latin1Line + "[b]\nk=old\n");
    // Lines the write does not touch are kept byte for byte, even when they are not valid UTF-8.
    ASSERT_TRUE(profile::writeString(path(), "b", "k", "new"));
    EXPECT_EQ(contents(), "[a]\n" + latin1Line + "[b]\nk=new\n");
}

TEST_F(ProfileFile, WriteKeepsUtf16AndItsBom)
{
    put(utf16le("[StringTable]\r\nA=1\r\n"));
    // The file stays UTF-16 with its byte order mark and CRLF ends: the new key is appended and
    // the existing one is changed in place.
    ASSERT_TRUE(profile::writeString(path(), "StringTable", "B", QString::fromUtf8("\xC3\xA4")));
    ASSERT_TRUE(profile::writeString(path(), "StringTable", "A", "2"));
    EXPECT_EQ(contents(), utf16le(QString::fromUtf8("[StringTable]\r\nA=2\r\nB=\xC3\xA4\r\n")));
}

TEST_F(ProfileFile, WriteAfterAStrayOddByteKeepsUtf16Aligned)
{
    // The odd trailing byte is not in the result; the rewritten file is exactly the UTF-16 text
    // with both keys and the new section.
    put(utf16le("[s]\r\nA=1") + "x");
    ASSERT_TRUE(profile::writeString(path(), "s", "B", "2"));
    ASSERT_TRUE(profile::writeString(path(), "t", "C", "3"));
    EXPECT_EQ(contents(), utf16le("[s]\r\nA=1\r\nB=2\r\n\r\n[t]\r\nC=3\r\n"));
}

TEST_F(ProfileFile, WrittenValuesReadBackUnchanged)
{
    // Values with edge blanks, quotes, '=', a leading ';' or brackets must come back unchanged.
    // The writer therefore has to store them in a form that the reader's trimming and quote
    // stripping turn back into the same text. Size 1000 keeps the cut out of the way.
    const char* values[] = { "", "plain", "  lead", "trail  ", "\"quoted\"", "\"half", "a=b",
        "; not a comment", "[not a section]", "\xC3\xA4\xE2\x82\xAC" };
    for (const char* v : values) {
        const QString value = QString::fromUtf8(v);
        ASSERT_TRUE(profile::writeString(path(), "s", "k", value)) << v;
        EXPECT_EQ(read("s", "k", "<def>", 1000), value) << v;
    }
}

TEST_F(ProfileFile, WriteRefusesWhatWouldBreakTheFile)
{
    put("[s]\nk=keep\n");
    // Line breaks in a value or section, '=' or a leading ';' in a key, an empty key and ']' in a
    // section would change how the file parses. Each such write fails and leaves the file as it
    // was.
    EXPECT_FALSE(profile::writeString(path(), "s", "k", "two\nlines"));
    EXPECT_FALSE(profile::writeString(path(), "s", "k", "cr\rhere"));
    EXPECT_FALSE(profile::writeString(path(), "s", "a=b", "v"));
    EXPECT_FALSE(profile::writeString(path(), "s", "", "v"));
    EXPECT_FALSE(profile::writeString(path(), "s", ";k", "v"));
    EXPECT_FALSE(profile::writeString(path(), "s]x", "k", "v"));
    EXPECT_FALSE(profile::writeString(path(), "s\n[t", "k", "v"));
    EXPECT_EQ(contents(), "[s]\nk=keep\n");
}

TEST_F(ProfileFile, FailedWriteLeavesNothingBehind)
{
    // A missing folder makes the write fail.
    EXPECT_FALSE(profile::writeString(m_dir.filePath("no/such/folder/test.ini"), "s", "k", "v"));
    // A dangling link is not replaced by a file.
    ASSERT_EQ(::symlink("/nonexistent/target", path().toLocal8Bit().constData()), 0);
    EXPECT_FALSE(profile::writeString(path(), "s", "k", "v"));
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    // QDir::System lists the dangling link, so this list shows that no temporary file was left
    // beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList { "test.ini" });
}

TEST_F(ProfileFile, WriteReplacesTheFileAtomically)
{
    put("[s]\nk=old\n");
    // A reader holding the old file keeps seeing the old content: the new one
    // arrives as a new file renamed over it, never as a rewrite in place.
    QFile held(path());
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    struct stat before { };
    ASSERT_EQ(::stat(path().toLocal8Bit().constData(), &before), 0);

    ASSERT_TRUE(profile::writeString(path(), "s", "k", "new"));

    struct stat after { };
    ASSERT_EQ(::stat(path().toLocal8Bit().constData(), &after), 0);
    // A new inode shows the path now names a different file, and listing hidden files shows that
    // no temporary file remains.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(held.readAll(), "[s]\nk=old\n");
    EXPECT_EQ(contents(), "[s]\nk=new\n");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "test.ini" });
}

TEST_F(ProfileFile, WriteKeepsTheFilesPermissions)
{
    put("[s]\nk=old\n");
    ASSERT_EQ(::chmod(path().toLocal8Bit().constData(), 0640), 0);
    ASSERT_TRUE(profile::writeString(path(), "s", "k", "new"));
    struct stat info { };
    ASSERT_EQ(::stat(path().toLocal8Bit().constData(), &info), 0);
    // The replacing file keeps the old mode 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ProfileFile, WriteThroughALinkChangesItsTargetAndKeepsTheLink)
{
    put("[s]\nk=old\n", "real.ini");
    ASSERT_EQ(::symlink("real.ini", path().toLocal8Bit().constData()), 0);
    ASSERT_TRUE(profile::writeString(path(), "s", "k", "new"));
    // The write goes to the link's target: real.ini gets the new text, and test.ini stays a link.
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(contents("real.ini"), "[s]\nk=new\n");
}

// Settings and language files are small: one above 1 MiB reads like a missing
// file, and a write never replaces it (its content would be lost).
TEST_F(ProfileFile, FileAboveOneMebibyteReadsAsMissingAndIsKept)
{
    const QByteArray head = "[s]\nk=v\n;";
    const struct {
        qsizetype size;
        const char* read;
    } cases[] = {
        { 1024 * 1024, "v" },
        { 1024 * 1024 + 1, "<def>" },
        { 2 * 1024 * 1024, "<def>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Each file is exactly c.size bytes, and the limit is inclusive: 1048576 bytes still read,
        // 1048577 do not. readInt gives 7 in every round because v is not a number.
        const QByteArray bytes = head + QByteArray(c.size - head.size(), 'x');
        put(bytes);
        EXPECT_EQ(read("s", "k"), c.read);
        EXPECT_EQ(profile::readInt(path(), "s", "k", 7), 7);
        // Over the limit the write fails too, and the bytes stay untouched.
        EXPECT_EQ(profile::writeString(path(), "s", "k", "new"), c.read != QStringLiteral("<def>"));
        if (c.read == QStringLiteral("<def>")) {
            EXPECT_EQ(contents(), bytes);
        }
    }
}
