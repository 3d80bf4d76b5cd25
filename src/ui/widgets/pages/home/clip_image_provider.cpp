#include "clip_image_provider.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>

namespace formulaclip {

namespace {
// The image provider runs on QML's loader threads, the page on the UI
// thread: this small map is the only state they share.
QMutex storeMutex;
QHash<quint64, QByteArray> &store()
{
    static QHash<quint64, QByteArray> clips;
    return clips;
}
} // namespace

ClipImageProvider::ClipImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage ClipImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QByteArray bytes;
    {
        QMutexLocker lock(&storeMutex);
        bytes = store().value(id.toULongLong());
    }
    QImage image = QImage::fromData(bytes);
    if (size)
        *size = image.size();
    if (!image.isNull() && requestedSize.isValid() && requestedSize != image.size())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ClipImageProvider::publish(quint64 clipId, const QByteArray &bytes)
{
    QMutexLocker lock(&storeMutex);
    store().insert(clipId, bytes);
}

void ClipImageProvider::withdraw(quint64 clipId)
{
    QMutexLocker lock(&storeMutex);
    store().remove(clipId);
}

} // namespace formulaclip
