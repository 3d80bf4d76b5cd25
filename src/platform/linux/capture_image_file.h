#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

class QImage;

namespace formulaclip {

// A capture that could not be completed for a reason outside the program: the
// desktop refused, the picture was unreadable, the file could not be written.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString &what);
};

// The picture as PNG bytes. Throws CaptureError when it cannot be encoded.
QByteArray encodePng(const QImage &image);

// Bytes of any image format Qt reads, as PNG bytes: PNG bytes come back
// unchanged, others are converted. Throws CaptureError when they do not decode.
QByteArray asPng(const QByteArray &imageBytes);

// Writes the bytes to a temporary file beside path and renames it over path,
// so a reader never sees half a picture. Creates the missing folders. Throws
// CaptureError on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace formulaclip
