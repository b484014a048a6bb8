/*
 * Builds an image by walking a root folder depth-first in listing order, writing one entry per
 * included file through the EntryWriter. Everything shares one BuildState. build resets that
 * state, creates the output with its header and walks the tree. endChain then zeroes the last
 * entry's next offset and fills in the total length, and the usage is reported against the
 * capacity. Once the output exists, any result but success removes it.
 */
#include "ImageBuilder.h"

#include "AsciiCase.h"
#include "FolderListing.h"
#include "ImageFormat.h"
#include "InPlaceWrite.h"
#include "RegularFile.h"
#include "WritePlace.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsimage {

namespace {

// Housekeeping names of version control and of the device's own tools.
constexpr std::array<const char*, 5> kExcludedNames
    = { ".svn", "CVS", "thumbs.db", "filelist.txt", "dirlist.txt" };
// Quilbo's settings files, left out of its images whatever their letter case.
constexpr std::array<const char*, 2> kQuilboNames = { "config.xml", "login.xml" };

bool writeUInt32At(std::FILE* image, long offset, uint32_t value)
{
    unsigned char bytes[4];
    putUInt32(bytes, value);
    return std::fseek(image, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, image) == 4;
}

} // namespace

int MakeFileSystemImage(const std::string& root, const std::string& outputPath, int quilboMode,
    uint32_t capacity, ImageReporter& reporter)
{
    ImageBuilder builder(reporter);
    return builder.build(root, outputPath, quilboMode, capacity);
}

// A fresh BuildState has no write limit, so the whole entry is written at ftell's position and the
// counts are thrown away.
bool WriteImageEntry(
    std::FILE* image, const std::string& sourcePath, const std::string& name, ImageReporter& reporter)
{
    BuildState state;
    EntryWriter writer(state, reporter);
    return writer.WriteImageEntry(image, sourcePath, name);
}

bool IsIncludedName(const std::string& name, int quilboMode)
{
    for (const char* excluded : kExcludedNames) {
        if (name == excluded)
            return false;
    }
    if (quilboMode != 0) {
        for (const char* excluded : kQuilboNames) {
            if (equalsIgnoringAsciiCase(name, excluded))
                return false;
        }
    }
    return true;
}

std::string buildUsageText(uint32_t imageSize, uint32_t capacity)
{
    // A 64-bit product keeps imageSize * 100 from overflowing, and a capacity of 0 gives 0%
    // instead of a division by zero.
    const uint64_t percent = capacity ? uint64_t(imageSize) * 100 / capacity : 0;
    char text[128];
    std::snprintf(text, sizeof text,
        "Total memory usage : %" PRIu32 " Kb\n\n%" PRIu64 "%% of available capacity(%" PRIu32 " Kb)",
        imageSize / 1024, percent, capacity / 1024);
    return text;
}

int ImageBuilder::build(
    const std::string& root, const std::string& outputPath, int quilboMode, uint32_t capacity)
{
    // With WriteLimit set to capacity, bytes past it are only counted, so an oversized image costs
    // no disk space.
    m_state = BuildState();
    m_state.QuilboMode = quilboMode;
    m_state.WriteLimit = capacity;
    m_folderChain.clear();

    if (!CreateImageFile(outputPath)) {
        m_output.folder.reset();
        return BuildCannotCreateOutput;
    }

    m_state.RootFolder = root;
    int result = BuildSucceeded;
    // An image without entries would wipe the device's pages: treat it as a failed walk.
    if (!WalkFolder(root) || !m_state.LastEntryOffset)
        result = BuildFailed;
    else if (!endChain())
        result = BuildCannotFinish;
    else
        result = reportUsage(capacity);

    // Buffered bytes may fail to be written only at close, so the close can still turn a success
    // into BuildCannotFinish.
    if (std::fclose(m_state.ImageFile) != 0 && result == BuildSucceeded)
        result = BuildCannotFinish;
    m_state.ImageFile = nullptr;
    if (result != BuildSucceeded)
        fileio::removeWritten(m_output.folder.get(), m_output.name, m_outputInfo);
    m_output.folder.reset();
    return result;
}

bool ImageBuilder::CreateImageFile(const std::string& outputPath)
{
    // Locked until it is closed: no reader sees half an image, and a second
    // build of the same file waits.
    fileio::FileDescriptor fd(
        fileio::openForWritingInPlace(outputPath, O_WRONLY | O_CREAT | O_TRUNC, m_output, &m_outputInfo));
    if (fd.get() < 0)
        return false;
    // If fdopen fails, fd still owns the descriptor and closes it. After success the stream owns
    // it, hence the release.
    m_state.ImageFile = ::fdopen(fd.get(), "wb");
    if (!m_state.ImageFile)
        return false;
    fd.release();
    // Entries are small and many: a larger buffer saves most of the write calls.
    std::setvbuf(m_state.ImageFile, m_buffer.get(), _IOFBF, kBufferSize);
    m_writer.WriteBytes(m_state.ImageFile, kMagic, sizeof kMagic);
    // The total-length field follows the magic. Its offset is kept so endChain can fill it in once
    // the size is known.
    m_state.LengthFieldOffset = std::ftell(m_state.ImageFile);
    m_writer.WriteUInt32(m_state.ImageFile, 0);
    m_state.ImageSize = kHeaderSize;
    return true;
}

bool ImageBuilder::WalkFolder(const std::string& folder)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    // The folders on the current path, by device and inode. Meeting one again means a link loops
    // back, and the walk fails instead of recursing forever.
    const std::pair<dev_t, ino_t> identity(info.st_dev, info.st_ino);
    if (std::find(m_folderChain.begin(), m_folderChain.end(), identity) != m_folderChain.end())
        return false;

    std::vector<std::string> names;
    if (!listFolder(folder, names))
        return false;
    m_folderChain.push_back(identity);
    bool ok = true;
    for (const std::string& name : names) {
        if (!IsIncludedName(name, m_state.QuilboMode))
            continue;
        const std::string path = folder + "/" + name;
        // stat follows links, so a link to a folder is walked as that folder, and a link to a file
        // adds the target's bytes.
        if (::stat(path.c_str(), &info) != 0) {
            ok = false;
            break;
        }
        ok = S_ISDIR(info.st_mode) ? WalkFolder(path) : AddFileEntry(path, m_state.RootFolder);
        if (!ok)
            break;
    }
    m_folderChain.pop_back();
    return ok;
}

bool ImageBuilder::AddFileEntry(const std::string& filePath, const std::string& root)
{
    // The stored name is the rest of the path after root. For example, root "/data" and
    // "/data/a/b.txt" give "/a/b.txt".
    if (filePath.compare(0, root.size(), root) != 0)
        return false;
    return m_writer.WriteImageEntry(m_state.ImageFile, filePath, filePath.substr(root.size()));
}

bool ImageBuilder::endChain()
{
    // Both fields were counted when first written: ImageSize stays the file's size.
    // An image past the capacity is cut short and deleted: its fields stay as they are.
    std::FILE* image = m_state.ImageFile;
    const bool written = m_state.passedWriteLimit()
        || (writeUInt32At(image, static_cast<long>(*m_state.LastEntryOffset), 0)
            && writeUInt32At(image, m_state.LengthFieldOffset, m_state.ImageSize));
    return written && std::fflush(image) == 0 && !std::ferror(image);
}

int ImageBuilder::reportUsage(uint32_t capacity)
{
    // For example, an ImageSize of 70000 against a capacity of 65536 shows an error box and fails
    // the build, so build removes the image.
    const bool tooLarge = m_state.ImageSize > capacity;
    m_reporter.showBox(buildUsageText(m_state.ImageSize, capacity),
        tooLarge ? "File Size Error" : "File Size Statistics", tooLarge);
    return tooLarge ? BuildFailed : BuildSucceeded;
}

} // namespace fsimage
