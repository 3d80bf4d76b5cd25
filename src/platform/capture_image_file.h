#pragma once

#include "png/png_encoder.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace formulaclip {

// A capture that could not be completed for a reason outside the program: the
// desktop refused, the picture was unreadable, the file could not be written.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString &what);
};

// Bytes made on a pool thread, or the CaptureError (or PngEncodingError) that
// stopped them. A QFuture passes on only QExceptions, so the error crosses to
// the awaiting thread as its text and is thrown again there by bytes(), as a
// CaptureError.
class CaptureOutcome {
public:
    template<typename Work>
    static CaptureOutcome of(Work &&work)
    {
        try {
            return CaptureOutcome(work(), std::nullopt);
        } catch (const CaptureError &error) {
            return CaptureOutcome({}, QString::fromStdString(error.what()));
        } catch (const PngEncodingError &error) {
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

// Bytes of any image format Qt reads, as PNG bytes: PNG bytes come back
// unchanged, others are converted (encodePng). Throws CaptureError when they
// do not decode, PngEncodingError when they cannot be encoded.
QByteArray asPng(const QByteArray &imageBytes);

// Writes the bytes to a temporary file beside path and renames it over path,
// so a reader never sees half a picture. Creates the missing folders. Throws
// CaptureError on failure.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace formulaclip
