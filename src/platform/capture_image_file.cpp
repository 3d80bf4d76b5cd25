#include "platform/capture_image_file.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

namespace formulaclip {

CaptureError::CaptureError(const QString &what)
    : std::runtime_error(what.toStdString())
{
}

QByteArray asPng(const QByteArray &imageBytes)
{
    QBuffer buffer;
    buffer.setData(imageBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is taken from the bytes themselves; a name ending in .png
    // says nothing about what a portal backend actually wrote.
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    if (image.isNull()) {
        throw CaptureError(QStringLiteral("the screenshot is not a readable picture (%1)")
                               .arg(reader.errorString()));
    }
    return format == "png" ? imageBytes : encodePng(image);
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw CaptureError(QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    // QSaveFile writes a temporary file in the same folder and renames it over
    // the target on commit, which is atomic within one file system.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw CaptureError(QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace formulaclip
