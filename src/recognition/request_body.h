#pragma once

#include <QByteArray>
#include <QIODevice>

namespace formulaclip {

// The POST's body as Qt's HTTP client reads it. Qt 6.4 sends a request again when its
// connection closes before the answer's head is in, up to three times (a resetting
// service got one clip four times), rewinding the body before each; only a body that
// refuses the rewind stops it, and the reply then ends with ContentReSendError. A
// connection that closed after the request was written may have carried it to the
// service, so the one rewind allowed before an answer is for the keep-alive race: a
// connection kept open ahead of the request, which the server may have ended just as
// the request left. Once the head is in, a rewind sends nothing (Qt rewinds on every
// 307 and 308, which exchange() follows itself).
class RequestBody final : public QIODevice {
public:
    RequestBody(const QByteArray &bytes, bool onKeptConnection);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }

    // Qt's one way back to the start of the body.
    bool reset() override;

    // The request no longer rides on the connection kept for it: it has one of its own.
    void leftKeptConnection() { m_mayResend = false; }
    void answerBegan() { m_answerBegan = true; }
    bool refusedResend() const { return m_refusedResend; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    bool m_mayResend;
    bool m_answerBegan = false;
    bool m_refusedResend = false;
};

} // namespace formulaclip
