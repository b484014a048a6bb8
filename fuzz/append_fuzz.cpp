// Arbitrary bytes as the image that listed files are appended to. The appender
// must never crash or hang; when it fails the image must hold exactly the bytes
// it was given, and when it succeeds the old bytes must stand but for the two
// fields it relinks, with the new entry at the old end.
#include "../tests/support/RecordingImageReporter.h"
#include "ImageAppender.h"
#include "ImageFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The User drive's capacity, as the program hands it to the appender.
constexpr uint32_t kUserDriveCapacity = 1792 * 1024;
const std::string kSourceBytes = "<html>fuzz</html>";
const std::string kName = "/fuzz.htm";

// A folder of its own for the image, the list and the listed file.
struct Workspace {
    Workspace()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/append_fuzz.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        image = folder + "/image.bin";
        list = folder + "/list.txt";
        write(folder + "/source.htm", kSourceBytes);
        write(list, folder + "/source.htm\n" + kName + "\n");
    }
    ~Workspace()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string folder, image, list;
};

uint32_t fieldAt(const std::string& bytes, size_t offset)
{
    return fsimage::getUInt32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

void setFieldAt(std::string& bytes, size_t offset, uint32_t value)
{
    unsigned char field[4];
    fsimage::putUInt32(field, value);
    bytes.replace(offset, 4, reinterpret_cast<const char*>(field), 4);
}

// The chain's rules written out once more, as the oracle: the offset of the
// entry whose NextOffset is 0, 0 for a bare header, -1 for a broken chain.
int64_t chainEnd(const std::string& bytes)
{
    if (bytes.size() == fsimage::kHeaderSize)
        return 0;
    for (uint64_t at = fsimage::kHeaderSize;;) {
        if (at + 4 > bytes.size())
            return -1;
        const uint32_t next = fieldAt(bytes, at);
        if (next == 0)
            return int64_t(at);
        if (next > bytes.size() || next <= at)
            return -1;
        at = next;
    }
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "append_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Workspace workspace;
    const std::string before(reinterpret_cast<const char*>(data), size);
    Workspace::write(workspace.image, before);

    RecordingImageReporter reporter;
    const int64_t total
        = fsimage::AppendFilesToImage(workspace.image, workspace.list, kUserDriveCapacity, reporter);
    const std::string after = Workspace::read(workspace.image);
    check(reporter.messages.size() == 1, "one box per call");

    const int64_t last = chainEnd(before);
    if (last < 0) {
        check(total == 0 && reporter.messages[0].title == "Format Error", "a broken chain is a format error");
        check(after == before, "a failed call changed the image");
        return 0;
    }

    // The old bytes with the new total and the old last entry relinked, then
    // the new entry at the old end; its time stamp is whatever the file's is.
    const auto oldSize = uint32_t(before.size());
    const auto dataOffset = uint32_t(oldSize + fsimage::kEntryFixedSize + kName.size() + 1);
    std::string expected = before;
    std::string entry(fsimage::kEntryFixedSize, '\0');
    setFieldAt(entry, fsimage::kNameOffsetField, oldSize + fsimage::kEntryFixedSize);
    setFieldAt(entry, fsimage::kDataOffsetField, dataOffset);
    setFieldAt(entry, fsimage::kDataLengthField, uint32_t(kSourceBytes.size()));
    if (after.size() > oldSize + fsimage::kEntryFixedSize)
        entry.replace(fsimage::kTimeStampField, fsimage::kTimeStampSize, after,
            oldSize + fsimage::kTimeStampField, fsimage::kTimeStampSize);
    expected += entry + kName + '\0' + kSourceBytes;
    setFieldAt(expected, fsimage::kTotalLengthOffset, uint32_t(expected.size()));
    if (last > 0)
        setFieldAt(expected, size_t(last), oldSize);

    check(total == int64_t(expected.size()), "the result is the new size");
    check(after == expected, "the image is extended as the format says");
    return 0;
}
