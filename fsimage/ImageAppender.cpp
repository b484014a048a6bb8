#include "ImageAppender.h"

#include "ImageBuilder.h"
#include "ImageFormat.h"
#include "ImageReader.h"
#include "InPlaceWrite.h"
#include "ListFile.h"
#include "PrintableName.h"
#include "RegularFile.h"

#include <cinttypes>
#include <fcntl.h>
#include <optional>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsimage {

namespace detail {
int (*closeImageStream)(std::FILE*) = std::fclose;
} // namespace detail

namespace {

bool writeUInt32At(std::FILE* image, uint32_t offset, uint32_t value)
{
    unsigned char bytes[4];
    putUInt32(bytes, value);
    return std::fseek(image, static_cast<long>(offset), SEEK_SET) == 0
        && std::fwrite(bytes, 1, 4, image) == 4;
}

// The image as it stood before the call, enough to put it back.
struct ImageBefore {
    uint64_t size = 0;
    unsigned char totalLength[4] = {};
    std::optional<uint32_t> lastEntryOffset;
};

// Cuts the file back and rewrites the two fields that changed.
bool restore(int fd, const ImageBefore& before)
{
    const unsigned char zero[4] = {};
    return ::ftruncate(fd, static_cast<off_t>(before.size)) == 0
        && ::pwrite(fd, before.totalLength, 4, kTotalLengthOffset) == 4
        && (!before.lastEntryOffset || ::pwrite(fd, zero, 4, *before.lastEntryOffset) == 4);
}

// Throws away whatever the stream still buffers (it may be what failed to be
// written) before putting the file back.
bool restore(std::FILE* image, const ImageBefore& before)
{
    __fpurge(image);
    return restore(::fileno(image), before);
}

class Stream {
public:
    explicit Stream(std::FILE* file)
        : m_file(file)
    { }
    ~Stream()
    {
        if (m_file)
            std::fclose(m_file);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    std::FILE* get() const { return m_file; }
    bool close()
    {
        std::FILE* file = m_file;
        m_file = nullptr;
        return detail::closeImageStream(file) == 0;
    }

private:
    std::FILE* m_file;
};

} // namespace

std::string appendUsageText(uint64_t total, uint32_t capacity)
{
    const uint64_t percent = capacity ? total * 100 / capacity : 0;
    char text[128];
    std::snprintf(text, sizeof text,
        "Total memory usage: %" PRIu64 " KB \n\n %" PRIu64 "%% of available capacity(%" PRIu32 " KB)",
        total / 1024, percent, capacity / 1024);
    return text;
}

int64_t AppendFilesToImage(
    const std::string& imagePath, const std::string& listPath, uint32_t capacity, ImageReporter& reporter)
{
    struct stat info;
    // Locked until the stream closes: no reader sees half an append.
    fileio::WritePlace place;
    fileio::FileDescriptor imageFd(fileio::openForWritingInPlace(imagePath, O_RDWR, place, &info));
    if (imageFd.get() < 0)
        return 0;
    std::string listText;
    if (!readListFile(listPath, listText))
        return 0;

    ImageBefore before;
    before.size = static_cast<uint64_t>(info.st_size);
    const ChainEnd chain = before.size <= UINT32_MAX ? findChainEnd(imageFd.get(), before.size) : ChainEnd();
    if (chain.state == ChainEnd::Broken
        || ::pread(imageFd.get(), before.totalLength, 4, kTotalLengthOffset) != 4) {
        reporter.showBox("File Format Error !", "Format Error", true);
        return 0;
    }
    // A bare header has no last entry: the first new entry starts at 8.
    if (chain.state == ChainEnd::Found)
        before.lastEntryOffset = chain.lastEntryOffset;

    Stream stream(::fdopen(imageFd.get(), "r+b"));
    if (!stream.get())
        return 0;
    imageFd.release();
    std::FILE* image = stream.get();

    std::optional<uint32_t> previous = before.lastEntryOffset;
    std::optional<uint32_t> lastAppended;
    // Pairs of lines from the top; a last line without a partner is left out.
    LineCursor lines(listText);
    for (std::string_view sourceLine, nameLine; lines.next(sourceLine) && lines.next(nameLine);) {
        const std::string sourcePath(sourceLine);
        if (!fileio::fileExists(sourcePath)) {
            restore(image, before);
            reporter.showBox(
                "File <" + printableName(sourcePath) + "> is not exist!", "File not found", true);
            return 0;
        }
        long start = -1;
        if (std::fseek(image, 0, SEEK_END) == 0)
            start = std::ftell(image);
        if (start < 0 || !WriteImageEntry(image, sourcePath, std::string(nameLine), reporter)
            || (previous && !writeUInt32At(image, *previous, static_cast<uint32_t>(start)))) {
            restore(image, before);
            return 0;
        }
        previous = lastAppended = static_cast<uint32_t>(start);
    }

    bool ok = !lastAppended || writeUInt32At(image, *lastAppended, 0);
    long newSize = -1;
    if (ok && std::fseek(image, 0, SEEK_END) == 0)
        newSize = std::ftell(image);
    ok = newSize >= 0 && newSize <= long(UINT32_MAX)
        && writeUInt32At(image, kTotalLengthOffset, static_cast<uint32_t>(newSize)) && std::fflush(image) == 0
        && !std::ferror(image);
    if (!ok) {
        restore(image, before);
        return 0;
    }

    // A write that fails late may only show when the file is closed; the image
    // must then be put back, so a descriptor of it outlives the stream.
    fileio::FileDescriptor spare(::dup(::fileno(image)));
    if (spare.get() < 0) {
        restore(image, before);
        return 0;
    }
    if (!stream.close()) {
        restore(spare.get(), before);
        return 0;
    }
    const auto total = static_cast<uint64_t>(newSize);
    const bool tooLarge = total > capacity;
    reporter.showBox(
        appendUsageText(total, capacity), tooLarge ? "File Size Error" : "File Size Status", tooLarge);
    return static_cast<int64_t>(total);
}

} // namespace fsimage
