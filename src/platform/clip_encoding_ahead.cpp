#include "platform/clip_encoding_ahead.h"

#include "png/png_encoder.h"

#include <QtConcurrent/QtConcurrentRun>

namespace formulaclip {

ClipEncodingAhead::ClipEncodingAhead(ClipOf clipOf, Encoder encoder, std::chrono::milliseconds stillness)
    : m_clipOf(std::move(clipOf))
    , m_encoder(std::move(encoder))
{
    m_still.setSingleShot(true);
    m_still.setInterval(stillness);
    connect(&m_still, &QTimer::timeout, this, &ClipEncodingAhead::beginAhead);
}

ClipEncodingAhead::~ClipEncodingAhead()
{
    stopAhead();
}

ClipEncodingAhead::Encoder ClipEncodingAhead::defaultEncoder()
{
    return [](const QImage &clip, std::stop_token stop) { return encodePng(clip, std::move(stop)); };
}

void ClipEncodingAhead::follow(const QRect &area)
{
    if (m_ended || area == m_area)
        return;
    m_area = area;
    stopAhead();
    if (area.isEmpty())
        m_still.stop();
    else
        m_still.start();
}

void ClipEncodingAhead::end()
{
    m_ended = true;
    m_still.stop();
}

QFuture<CaptureOutcome> ClipEncodingAhead::png(const QRect &area, const QImage &clip)
{
    end();
    if (m_ahead && m_ahead->area == area && !area.isEmpty()) {
        QFuture<CaptureOutcome> outcome = m_ahead->outcome;
        m_ahead.reset();
        return outcome;
    }
    stopAhead();
    return encode(clip, {});
}

void ClipEncodingAhead::beginAhead()
{
    if (m_ended || m_area.isEmpty())
        return;
    const QImage clip = m_clipOf(m_area);
    if (clip.isNull())
        return;
    Encoding ahead{m_area, {}, {}};
    ahead.outcome = encode(clip, ahead.stop.get_token());
    m_ahead = std::move(ahead);
}

void ClipEncodingAhead::stopAhead()
{
    if (!m_ahead)
        return;
    m_ahead->stop.request_stop();
    m_ahead.reset();
}

QFuture<CaptureOutcome> ClipEncodingAhead::encode(const QImage &clip, std::stop_token stop) const
{
    // The worker holds its own copy of the clip, which shares the pixels
    // (and those with the frozen screen): nobody writes them any more.
    return QtConcurrent::run([encoder = m_encoder, clip, stop = std::move(stop)] {
        return CaptureOutcome::of([&] {
            // Stopped while it waited for a pool thread: not begun at all.
            if (stop.stop_requested())
                throw PngEncodingStopped("the encoding of the picture was stopped");
            return encoder(clip, stop);
        });
    });
}

} // namespace formulaclip
