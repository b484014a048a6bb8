// Turns a folder tree into a "QWAX" image: one entry per file, depth first in
// listing order, then the chain end, the total length and the usage report.
#pragma once

#include "BuildState.h"
#include "EntryWriter.h"
#include "ImageReporter.h"
#include "WritePlace.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace fsimage {

enum BuildResult : int {
    BuildSucceeded = 0,
    BuildCannotCreateOutput = 2,
    // The walk failed, found no file at all, or the image exceeds the capacity.
    BuildFailed = 3,
    // The chain end or TotalLength could not be written.
    BuildCannotFinish = 4,
};

// Builds the image of root's tree into outputPath (the callers give root +
// "/../fsdata.bin"). A quilboMode other than 0 also leaves out config.xml and
// login.xml. Reports the usage against capacity (bytes, above 0) in a box and
// returns a BuildResult; after 3 and 4 the output file is gone.
int MakeFileSystemImage(const std::string& root, const std::string& outputPath, int quilboMode,
    uint32_t capacity, ImageReporter& reporter);

// Writes one entry at the image's current position (see EntryWriter).
bool WriteImageEntry(
    std::FILE* image, const std::string& sourcePath, const std::string& name, ImageReporter& reporter);

// False for a name that the image leaves out wherever it occurs.
bool IsIncludedName(const std::string& name, int quilboMode);

// The usage report's text for an image of imageSize bytes.
std::string buildUsageText(uint32_t imageSize, uint32_t capacity);

// One build; MakeFileSystemImage runs one of these.
class ImageBuilder {
public:
    explicit ImageBuilder(ImageReporter& reporter)
        : m_reporter(reporter)
        , m_writer(m_state, reporter)
    { }
    ImageBuilder(const ImageBuilder&) = delete;
    ImageBuilder& operator=(const ImageBuilder&) = delete;

    int build(const std::string& root, const std::string& outputPath, int quilboMode, uint32_t capacity);

private:
    bool CreateImageFile(const std::string& outputPath);
    bool WalkFolder(const std::string& folder);
    bool AddFileEntry(const std::string& filePath, const std::string& root);
    bool endChain();
    int reportUsage(uint32_t capacity);

    static constexpr size_t kBufferSize = 64 * 1024;

    BuildState m_state;
    // The output stream's buffer; outlives the stream, which is closed in build().
    std::unique_ptr<char[]> m_buffer = std::make_unique<char[]>(kBufferSize);
    ImageReporter& m_reporter;
    EntryWriter m_writer;
    // The folders being walked, by device and inode, so a link back up the
    // tree ends the walk instead of going round.
    std::vector<std::pair<dev_t, ino_t>> m_folderChain;
    // Where the output lies, its folder held open until the build's outcome is
    // known: a failed build removes the file it wrote there, wherever the path
    // leads by then.
    fileio::WritePlace m_output;
    struct stat m_outputInfo { };
};

} // namespace fsimage
