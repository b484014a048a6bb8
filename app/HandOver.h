// The hand-over mode: another program passes a scrambled image and a list of
// further files on the command line; the program makes a plain working copy,
// appends the files and sends the result.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class QWidget;

// The working copy of a handed-over image: the image's folder part followed by
// "tmpRom.bin". A path without a folder part names a file in the current folder.
QString workingCopyPath(const QString& imagePath);

// The file-not-found message: the first "%s" of format becomes path and "%%"
// becomes "%"; everything else, other '%' sequences included, stands as it is.
// The format comes from a language file, so it is never handed to printf.
QString fileNotFoundText(const QString& format, const QString& path);

// Warning box "File <<path>> not found !" titled "Open File Error", in the
// current language, owned by owner. Bytes of path that are not UTF-8 show
// escaped.
void ShowFileNotFound(QWidget* owner, const QByteArray& path);

// Copies the scrambled image to its working copy (replacing an older copy),
// unscrambles it and appends the files the list names. The paths are the
// arguments' bytes as the system gave them, and every file is opened with
// exactly those bytes. Returns the working copy's path once it is ready to be
// sent to the User drive. Otherwise the user has been told (by a box of its own
// or the appender's) and the program asked to end.
std::optional<QString> HandOverImage(QWidget* owner, const QByteArray& imagePath, const QByteArray& listPath);
