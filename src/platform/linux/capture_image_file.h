#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

class QImage;

namespace formulaclip {

// A capture that could not be completed for a reason outside the program: the
// desktop refused, the picture was unreadable, the file could not be written.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString &what);
};

// Bytes made on a pool thread, or the CaptureError that stopped them. A
// QFuture passes on only QExceptions, so the error crosses to the awaiting
// thread as its text and is thrown again there by bytes().
class CaptureOutcome {
public:
    template<typename Work>
    static CaptureOutcome of(Work &&work)
    {
        try {
            return CaptureOutcome(work(), std::nullopt);
        } catch (const CaptureError &error) {
            return CaptureOutcome({}, QString::fromStdString(error.what()));
        }
    }

    QByteArray bytes() const
    {
        if (m_error)
            throw CaptureError(*m_error);
        return m_bytes;
    }

private:
    CaptureOutcome(QByteArray bytes, std::optional<QString> error)
        : m_bytes(std::move(bytes)), m_error(std::move(error))
    {
    }

    QByteArray m_bytes;
    std::optional<QString> m_error;
};

// How the PNG encoder filters rows and deflates them. The defaults are what
// encodePng uses; the others exist to be measured against them.
struct PngCompression {
    // PNG row filters (palette pictures are never filtered: their indices
    // are not quantities a difference would make smaller). Adaptive is
    // libpng's own choice among all five for each row; ByRow picks None or
    // Paeth for each row from what the row holds.
    enum class Filter { None, Sub, Up, Average, Paeth, Adaptive, ByRow };
    // zlib's strategies of the same names.
    enum class Strategy { Default, Filtered, Rle };

    Filter filter = Filter::ByRow;
    int level = 4;
    Strategy strategy = Strategy::Default;
};

// The picture as PNG bytes, pixel for pixel, in the smallest PNG colour type
// that holds it exactly: grey, palette, RGB or RGBA, at 16 bits a channel
// only when the picture has that depth. Safe to call from any thread. Throws
// CaptureError when it cannot be encoded.
QByteArray encodePng(const QImage &image);
QByteArray encodePng(const QImage &image, const PngCompression &compression);

// Bytes of any image format Qt reads, as PNG bytes: PNG bytes come back
// unchanged, others are converted. Throws CaptureError when they do not decode.
QByteArray asPng(const QByteArray &imageBytes);

// Writes the bytes to a temporary file beside path and renames it over path,
// so a reader never sees half a picture. Creates the missing folders. Throws
// CaptureError on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace formulaclip
