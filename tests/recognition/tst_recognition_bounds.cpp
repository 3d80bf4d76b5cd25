// The exchange's bounds: silence, size, and answers that inflate without end, against
// a loopback HTTPS server.

#include <QFile>
#include <QHash>
#include <QTest>

#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>

#include "tests/recognition/exchange_fixture.h"

using namespace formulaclip;
using namespace formulaclip::test;
using namespace std::chrono_literals;

namespace {

// `size` bytes that cost next to no memory until they are written to: the pages of a
// large allocation stay unmapped, and read as zero bytes. `start` is written at the front.
// Sent in pieces, such a body is a stream far longer than anything the client may keep.
QByteArray lazyZeros(qint64 size, const QByteArray &start = QByteArray())
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::memcpy(bytes.data(), start.constData(), size_t(start.size()));
    return bytes;
}

ScriptedResponse endlessStream(HeaderList headers, const QByteArray &start = QByteArray())
{
    ScriptedResponse response;
    response.headers = std::move(headers);
    response.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    response.announceLength = false;
    response.body = lazyZeros(qint64(512) << 20, start);
    response.pieceBytes = 64 * 1024;
    return response;
}

// zlib's two formats: what "Content-Encoding: gzip" and "deflate" name.
enum class Wrapper { Gzip = 15 + 16, Zlib = 15 };

// `size` bytes of `fill` compressed, in pieces, so a bomb never sits in memory inflated.
QByteArray compressed(qint64 size, char fill, Wrapper wrapper, const QByteArray &start = QByteArray())
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, int(wrapper), 9, Z_RLE) != Z_OK)
        return QByteArray();
    QByteArray piece = start;
    QByteArray out;
    std::array<char, 64 * 1024> buffer;
    qint64 left = size - start.size();
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        if (piece.isEmpty()) {
            piece = QByteArray(qMin<qint64>(left, 1 << 20), fill);
            left -= piece.size();
        }
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(piece.data());
        stream.avail_in = uInt(piece.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        piece.clear();
    }
    deflateEnd(&stream);
    return out;
}

QByteArray compressed(const QByteArray &bytes, Wrapper wrapper)
{
    return compressed(bytes.size(), ' ', wrapper, bytes);
}

ScriptedResponse encoded(QByteArray body, QByteArray coding)
{
    ScriptedResponse response = ScriptedResponse::json(std::move(body));
    response.headers.append({QByteArray("Content-Encoding"), std::move(coding)});
    return response;
}

// The highest resident memory of this process since the last reset, in KiB, from Linux's
// /proc. Resetting it (clear_refs, "5") makes the peak one call's own rather than that of
// whatever ran before. Empty where that is not available.
std::optional<qint64> peakResidentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return std::nullopt;
}

bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// How far one call raised the peak resident memory of the process, in KiB; empty where
// that cannot be measured.
class PeakGrowth {
public:
    PeakGrowth() : m_before(resetPeakResident() ? peakResidentKib() : std::nullopt) {}

    std::optional<qint64> kib() const
    {
        const std::optional<qint64> now = peakResidentKib();
        if (!m_before || !now)
            return std::nullopt;
        return *now - *m_before;
    }

private:
    std::optional<qint64> m_before;
};

// The hostile answers below run to 512 MiB and more, yet none may raise the peak by more
// than this: the answer's own bound (up to 16 MiB), the inflated data Qt keeps ahead of
// the reader (up to 10 MiB), TLS buffers and the server in this same process all fit.
constexpr qint64 peakGrowthBoundKib = 48 * 1024;

void verifyPeakGrowth(const PeakGrowth &growth)
{
    const std::optional<qint64> kib = growth.kib();
    if (!kib)
        return; // no /proc here: the bound is checked where it can be
    qInfo("peak resident memory grew by %lld KiB during the call", *kib);
    QVERIFY2(*kib < peakGrowthBoundKib, qPrintable(QStringLiteral("%1 KiB").arg(*kib)));
}

} // namespace

class TestRecognitionBounds : public QObject, protected ExchangeFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpPki(); }
    void cleanup() { clearEnvironment(); }

    void stalls_data();
    void stalls();
    void oversizedAnswer_data();
    void oversizedAnswer();
    void compressionBombs_data();
    void compressionBombs();
};

void TestRecognitionBounds::stalls_data()
{
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<bool>("expectRecord");

    ScriptedResponse silentBeforeHead = ScriptedResponse::json(goodRecord);
    silentBeforeHead.cut = ScriptedResponse::Cut::StallBeforeHead;
    QTest::newRow("silent before the status line") << silentBeforeHead << false;

    ScriptedResponse silentInBody = ScriptedResponse::json(goodRecord);
    silentInBody.cut = ScriptedResponse::Cut::StallInBody;
    silentInBody.bodyBytesBeforeCut = 20;
    QTest::newRow("silent in the middle of the body") << silentInBody << false;

    // Three times slower in total than the stall bound, but never silent that long.
    ScriptedResponse steady = ScriptedResponse::json(goodRecord);
    steady.pieceBytes = goodRecord.size() / 21 + 1;
    steady.pieceInterval = 100ms;
    QTest::newRow("slow but steady completes") << steady << true;
}

void TestRecognitionBounds::stalls()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(bool, expectRecord);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(response);
    RecognitionEndpoint endpoint = endpointFor(*server);
    endpoint.stallTimeout = 700ms;

    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    verifyRecordOrFailure(call->result(), expectRecord,
                          QStringLiteral("The recognition service did not answer in time: nothing "
                                         "arrived for 700 ms"),
                          endpoint.url);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(server->connectionsOpen(), 0);
}

void TestRecognitionBounds::oversizedAnswer_data()
{
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<QString>("expectedFailure"); // empty: a record is expected

    const QString tooLarge =
        QStringLiteral("The recognition service's answer is larger than 4 KiB, so it was not read");
    const QString notInflated =
        QStringLiteral("The recognition service's answer could not be decompressed: it is "
                       "damaged, or larger than 4 KiB once decompressed");
    // Qt 6.4 takes at most 100 header fields of at most 100 KiB each; past that it drops
    // the answer without a word and the exchange stalls until the bound ends it.
    const QString headRefused = QStringLiteral("The recognition service did not answer in time: "
                                               "nothing arrived for 3 seconds");
    constexpr qsizetype limit = 4096;

    QTest::newRow("exactly the limit is read")
        << ScriptedResponse::json(padTo(goodRecord, limit)) << QString();
    QTest::newRow("one byte over, announced")
        << ScriptedResponse::json(padTo(goodRecord, limit + 1)) << tooLarge;

    ScriptedResponse unannounced = ScriptedResponse::json(padTo(goodRecord, 64 * 1024));
    unannounced.announceLength = false;
    QTest::newRow("over, no length announced: counted while reading") << unannounced << tooLarge;

    // Announced lengths past what 32 bits (and 63) hold, then a little and silence: only
    // the announced length can refuse these before the stall bound runs out. A length
    // that does not parse announces nothing; the body that follows is counted instead.
    const QList<std::pair<const char *, QByteArray>> lengths = {
        {"1 GiB", "1073741824"},
        {"2 GiB", "2147483648"},
        {"4 GiB + 1", "4294967297"},
        {"2^63 - 1", "9223372036854775807"},
    };
    for (const auto &[name, length] : lengths) {
        ScriptedResponse huge = ScriptedResponse::json(goodRecord);
        huge.announceLength = false;
        huge.headers.append({QByteArray("Content-Length"), length});
        huge.cut = ScriptedResponse::Cut::StallInBody;
        huge.bodyBytesBeforeCut = 10;
        QTest::addRow("%s announced: refused up front", name) << huge << tooLarge;
    }
    for (const QByteArray &length : {QByteArray("9223372036854775808"), QByteArray("-1"),
                                     QByteArray("12abc"), QByteArray("10, 20")}) {
        QTest::addRow("length \"%s\", then a body without end", length.constData())
            << endlessStream({{QByteArray("Content-Length"), length}}) << tooLarge;
    }

    QTest::newRow("no length, a body without end") << endlessStream({}) << tooLarge;
    // One chunk that announces 512 MiB and keeps coming.
    QTest::newRow("chunked, a chunk without end")
        << endlessStream({{QByteArray("Transfer-Encoding"), QByteArray("chunked")}}, "1ffffff0\r\n")
        << tooLarge;

    // Qt asks for compressed answers and inflates them by itself: the bound counts what
    // it inflates to, not what came over the wire (bombs: compressionBombs).
    QTest::newRow("gzip, read inflated")
        << encoded(compressed(padTo(goodRecord, limit), Wrapper::Gzip), "gzip") << QString();
    QTest::newRow("gzip, one byte over once inflated")
        << encoded(compressed(padTo(goodRecord, limit + 1), Wrapper::Gzip), "gzip") << tooLarge;
    QByteArray damaged = compressed(goodRecord, Wrapper::Gzip);
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5a);
    QTest::newRow("gzip, damaged") << encoded(damaged, "gzip") << notInflated;
    QTest::newRow("brotli that is not") << encoded(goodRecord, "br") << notInflated;

    ScriptedResponse hugeHeader = ScriptedResponse::json(goodRecord);
    hugeHeader.headers.append({QByteArray("X-Padding"), QByteArray(1 << 20, 'a')});
    QTest::newRow("one header of 1 MiB") << hugeHeader << headRefused;
    ScriptedResponse manyHeaders = ScriptedResponse::json(goodRecord);
    for (int i = 0; i < 16 * 1024; ++i)
        manyHeaders.headers.append({"X-Padding-" + QByteArray::number(i), QByteArray(48, 'a')});
    QTest::newRow("16384 headers, 1 MiB in all") << manyHeaders << headRefused;
}

void TestRecognitionBounds::oversizedAnswer()
{
    QFETCH(ScriptedResponse, response);
    QFETCH(QString, expectedFailure);
    auto server = startServer();
    QVERIFY(server);
    server->enqueue(response);
    RecognitionEndpoint endpoint = endpointFor(*server);
    endpoint.maxBodyBytes = 4096;
    endpoint.stallTimeout = 3s;

    const PeakGrowth growth;
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    verifyPeakGrowth(growth);
    verifyRecordOrFailure(call->result(), expectedFailure.isEmpty(), expectedFailure, endpoint.url);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(server->connectionsOpen(), 0);
    verifyNextCallWorks(*server, endpoint);
}

void TestRecognitionBounds::compressionBombs_data()
{
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<qint64>("bound");

    // Below the 10 MiB that Qt inflates ahead of the reader, and the service's own bound.
    for (const qint64 bound : {qint64(4096), RecognitionEndpoint().maxBodyBytes}) {
        for (const char *coding : {"gzip", "deflate"})
            QTest::addRow("%s, bound %lld", coding, bound) << QByteArray(coding) << bound;
    }
}

// About 1 MiB on the wire that inflates to 1 GiB. Qt's guard (which starts at the bound)
// and the bound itself both stop it; which one first depends on how much of it Qt had
// in hand at once.
void TestRecognitionBounds::compressionBombs()
{
    QFETCH(QByteArray, coding);
    QFETCH(qint64, bound);
    auto server = startServer();
    QVERIFY(server);
    // Two seconds to make each: made once for all rows.
    static QHash<QByteArray, QByteArray> bombs;
    if (!bombs.contains(coding)) {
        bombs.insert(coding, compressed(qint64(1) << 30, '\0',
                                        coding == "gzip" ? Wrapper::Gzip : Wrapper::Zlib));
    }
    server->enqueue(encoded(bombs.value(coding), coding));
    RecognitionEndpoint endpoint = endpointFor(*server);
    endpoint.maxBodyBytes = bound;

    const PeakGrowth growth;
    const auto call = start(endpoint);
    QVERIFY(finishes(*call));
    verifyPeakGrowth(growth);
    const RecognitionOutcome &outcome = call->result();
    QVERIFY(!outcome.response);
    const QString size = bound == 4096 ? QStringLiteral("4 KiB") : QStringLiteral("16 MiB");
    const QStringList named = {
        QStringLiteral("The recognition service's answer is larger than %1, so it was not read")
            .arg(size),
        QStringLiteral("The recognition service's answer could not be decompressed: it is "
                       "damaged, or larger than %1 once decompressed")
            .arg(size),
    };
    const QString text = outcome.failureText.value_or(QString());
    QVERIFY2(text == named[0] + addressText(endpoint.url) || text == named[1] + addressText(endpoint.url),
             qPrintable(text));
    QTRY_COMPARE(server->connectionsOpen(), 0);
    verifyNextCallWorks(*server, endpoint);
}

QTEST_GUILESS_MAIN(TestRecognitionBounds)
#include "tst_recognition_bounds.moc"
