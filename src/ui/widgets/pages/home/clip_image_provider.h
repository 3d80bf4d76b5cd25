#pragma once

#include <QByteArray>
#include <QQuickImageProvider>
#include <QSize>

namespace formulaclip {

// Hands the encoded bytes of the clip on show to QML's Image, which decodes
// them off the UI thread. The bytes are the page's own buffer (implicitly
// shared, never changed after the capture), published under a fresh id for
// every clip so the Image never shows a stale decode.
//
// An id is the clip's number, optionally followed by "/WxH": the largest
// size in pixels the picture is wanted at. A larger clip is scaled down to
// fit it, keeping its shape, so that the view holds no more pixels than it
// can ever draw; a smaller one is never enlarged.
class ClipImageProvider : public QQuickImageProvider {
public:
    static constexpr const char *providerId = "clip";

    struct ClipRequest {
        quint64 clipId = 0;
        QSize limit; // invalid: the clip's own size
    };
    static ClipRequest parseClipId(const QString &id);

    ClipImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static void publish(quint64 clipId, const QByteArray &bytes);
    static void withdraw(quint64 clipId);
};

} // namespace formulaclip
