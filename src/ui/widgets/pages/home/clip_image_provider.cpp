#include "ui/widgets/pages/home/clip_image_provider.h"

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
    const ClipRequest request = parseClipId(id);
    QByteArray bytes;
    {
        QMutexLocker lock(&storeMutex);
        bytes = store().value(request.clipId);
    }
    QImage image = QImage::fromData(bytes);
    if (size)
        *size = image.size();
    if (image.isNull())
        return image;
    if (request.limit.isValid() && (image.width() > request.limit.width() || image.height() > request.limit.height()))
        image = image.scaled(request.limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (requestedSize.isValid() && requestedSize != image.size())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

ClipImageProvider::ClipRequest ClipImageProvider::parseClipId(const QString &id)
{
    ClipRequest request;
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    request.clipId = QStringView(id).left(slash < 0 ? id.size() : slash).toULongLong();
    if (slash < 0)
        return request;
    const QStringView limit = QStringView(id).mid(slash + 1);
    const qsizetype cross = limit.indexOf(QLatin1Char('x'));
    bool widthOk = false;
    bool heightOk = false;
    const int width = cross < 0 ? 0 : limit.left(cross).toInt(&widthOk);
    const int height = cross < 0 ? 0 : limit.mid(cross + 1).toInt(&heightOk);
    if (widthOk && heightOk && width > 0 && height > 0)
        request.limit = QSize(width, height);
    return request;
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
