/*
 * Serves the POST body from memory, rationing rewinds before an answer begins.
 */
#include "recognition/request_body.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace formulaclip {

RequestBody::RequestBody(const QByteArray &bytes, bool onKeptConnection)
    : m_bytes(bytes), m_mayResend(onKeptConnection)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool RequestBody::reset()
{
    // With onKeptConnection, the first early rewind spends the allowance and a second fails; once
    // the answer began, none is spent.
    if (!m_answerBegan && !std::exchange(m_mayResend, false)) {
        m_refusedResend = true;
        return false;
    }
    return QIODevice::reset();
}

qint64 RequestBody::readData(char *data, qint64 maxSize)
{
    // At position 8 of 10 bytes, asking for 4 gives 2.
    const qint64 count = std::min(maxSize, m_bytes.size() - pos());
    std::memcpy(data, m_bytes.constData() + pos(), size_t(count));
    return count;
}

} // namespace formulaclip
