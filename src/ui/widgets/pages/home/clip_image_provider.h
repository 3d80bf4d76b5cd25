#pragma once

#include <QByteArray>
#include <QQuickImageProvider>

namespace formulaclip {

// Hands the encoded bytes of the clip on show to QML's Image, which decodes
// them off the UI thread. The bytes are the page's own buffer (implicitly
// shared, never changed after the capture), published under a fresh id for
// every clip so the Image never shows a stale decode.
class ClipImageProvider : public QQuickImageProvider {
public:
    static constexpr const char *providerId = "clip";

    ClipImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static void publish(quint64 clipId, const QByteArray &bytes);
    static void withdraw(quint64 clipId);
};

} // namespace formulaclip
