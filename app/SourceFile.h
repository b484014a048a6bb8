#pragma once

#include <QFile>
#include <QString>
#include <memory>

// Opens a regular file read-only; none for anything else (a folder, a FIFO, a
// device) or a file that cannot be opened. Never blocks.
std::unique_ptr<QFile> openSourceFile(const QString& path);

// True when the file is an image by its header: "QWAX", then a little-endian
// total length equal to the file's size.
bool IsImageFile(const QString& path);
