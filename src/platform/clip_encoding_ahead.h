#pragma once

#include "platform/capture_image_file.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace formulaclip {

// The PNG of a selection, begun while the user holds the rectangle still.
// Before letting go of the button most people stop for a moment on the
// corner they aimed at; a whole screen takes some 40 ms to encode on two
// cores, so a clip whose rectangle has not moved since is ready, or nearly,
// when the button comes up. Each change of the rectangle stops an encoding
// under way; while the rectangle keeps changing, none is begun, so a drag
// leaves the cores to the overlay's drawing.
class ClipEncodingAhead : public QObject {
    Q_OBJECT

public:
    // The pixels a selection of an area clips; called on this object's
    // thread, while the rectangle is still.
    using ClipOf = std::function<QImage(const QRect &area)>;
    // encodePng with a stop: called on a pool thread.
    using Encoder = std::function<QByteArray(const QImage &clip, std::stop_token stop)>;

    static constexpr std::chrono::milliseconds defaultStillness{50};

    explicit ClipEncodingAhead(ClipOf clipOf, Encoder encoder = defaultEncoder(),
                               std::chrono::milliseconds stillness = defaultStillness);
    // Stops an encoding under way; its thread lets go of the clip by itself.
    ~ClipEncodingAhead() override;

    static Encoder defaultEncoder();

    // The selection covers `area` now (an empty one: no pixel).
    void follow(const QRect &area);
    // The selection is over: nothing more is begun. An encoding under way
    // goes on, for png().
    void end();

    // The PNG of `clip`, which a selection of `area` gave: the one begun
    // ahead when it was of this very area, otherwise one encoded now on a
    // pool thread. Nothing more is begun ahead afterwards.
    QFuture<CaptureOutcome> png(const QRect &area, const QImage &clip);

private:
    struct Encoding {
        QRect area;
        std::stop_source stop;
        QFuture<CaptureOutcome> outcome;
    };

    void beginAhead();
    void stopAhead();
    QFuture<CaptureOutcome> encode(const QImage &clip, std::stop_token stop) const;

    ClipOf m_clipOf;
    Encoder m_encoder;
    QTimer m_still;
    QRect m_area;
    std::optional<Encoding> m_ahead;
    bool m_ended = false;
};

} // namespace formulaclip
