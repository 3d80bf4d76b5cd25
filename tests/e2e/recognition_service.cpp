/*
 * Runs the fake service as a child process and talks to it in lines of JSON: scripted answers and
 * the quit order go to its standard input, and events come back on its standard output.
 * readEvents() turns that output into m_events, the one record from which requests(), isClosed()
 * and log() are worked out anew on each call. start() must succeed before answers are enqueued,
 * and an answer has to be enqueued before the request it is meant for. answerBody() and
 * jsonResponse() build the objects that enqueue() sends.
 */
#include "tests/e2e/recognition_service.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace formulaclip::e2e {

using namespace std::chrono_literals;

// Walks the whole list instead of stopping at the first match, so a header sent twice gives two
// values, and a missing one gives an empty list.
QStringList ReceivedRequest::headerValues(const QString &name) const
{
    QStringList values;
    for (const auto &[headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            values << value;
    }
    return values;
}

RecognitionService::RecognitionService() = default;

RecognitionService::~RecognitionService()
{
    stop();
}

// Returns true once the service has announced that it listens. A false return puts the reason in
// *why.
bool RecognitionService::start(quint16 port, const QString &caFile, QString *why)
{
    // Leftovers of an earlier run would mislead the wait below: an old "listening" event would end
    // it at once.
    m_pending.clear();
    m_events.clear();
    // Built from nothing but PATH, so other variables of the shell that runs the suite are not
    // passed on here.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    const QStringList arguments{QStringLiteral("--port"), QString::number(port), QStringLiteral("--ca-out"), caFile};
    if (!m_process.start(QStringLiteral(FAKE_SERVICE_PATH), arguments, environment, why))
        return false;
    QObject::connect(&m_process.process(), &QProcess::readyReadStandardOutput, &m_process.process(),
                     [this] { readEvents(); });
    // Ends early on "error" or when the process dies, so a port that is taken does not cost the
    // full 15 seconds.
    const bool listening = QTest::qWaitFor(
        [&] {
            readEvents();
            for (const QJsonObject &event : std::as_const(m_events)) {
                if (event.value(QStringLiteral("event")) == QLatin1String("listening")
                    || event.value(QStringLiteral("event")) == QLatin1String("error"))
                    return true;
            }
            return !m_process.isRunning();
        },
        15000);
    // The wait also succeeds on an error or an exit, so the outcome is judged again here: the
    // process must still run and its latest event must be "listening".
    const bool ok = listening && m_process.isRunning() && !m_events.isEmpty()
        && m_events.constLast().value(QStringLiteral("event")) == QLatin1String("listening");
    if (!ok) {
        *why = QStringLiteral("the fake service did not start listening on port %1 "
                              "(is another run of this suite using it?): %2")
                   .arg(port)
                   .arg(log());
    }
    return ok;
}

// Asks the service to quit and gives it 3 seconds before falling back to TestProcess::stop().
// Calling it again, as the destructor may, does nothing once the process is gone.
void RecognitionService::stop()
{
    if (!m_process.isRunning())
        return;
    m_process.process().write("{\"quit\":true}\n");
    if (!m_process.process().waitForFinished(3000))
        m_process.stop();
}

bool RecognitionService::enqueue(const QJsonObject &response, QString *why)
{
    // The compact form holds no line breaks, so the newline added at the end marks the end of the
    // command.
    const QByteArray line =
        QJsonDocument(QJsonObject{{QStringLiteral("enqueue"), response}}).toJson(QJsonDocument::Compact) + '\n';
    if (m_process.process().write(line) != line.size()) {
        *why = QStringLiteral("cannot script the fake service");
        return false;
    }
    // Flushed now: a request that overtook this line would get the service's
    // 500 for "no scripted answer".
    m_process.process().waitForBytesWritten(3000);
    return true;
}

// Called both from the readyRead signal and directly by the readers, so it must cope with any
// amount of output, including none.
void RecognitionService::readEvents()
{
    m_pending += m_process.process().readAllStandardOutput();
    qsizetype newline;
    // Output arrives in arbitrary pieces. After `{"event":"lis` nothing is parsed; when `tening"}`
    // and a newline follow, the joined line becomes one event. An unfinished tail stays in
    // m_pending for the next call.
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Lines that are not a JSON object are dropped without an error.
        if (document.isObject())
            m_events.append(document.object());
    }
}

QList<ReceivedRequest> RecognitionService::requests()
{
    readEvents();
    QList<ReceivedRequest> requests;
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(QStringLiteral("event")) != QLatin1String("request"))
            continue;
        ReceivedRequest request;
        request.connection = event.value(QStringLiteral("connection")).toInt();
        request.method = event.value(QStringLiteral("method")).toString();
        request.target = event.value(QStringLiteral("target")).toString();
        for (const QJsonValue &header : event.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = header.toArray();
            request.headers.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        // The body travels as Base64 because a JSON string cannot carry arbitrary bytes.
        request.body = QByteArray::fromBase64(event.value(QStringLiteral("bodyBase64")).toString().toLatin1());
        requests.append(request);
    }
    return requests;
}

// Counts from the start of the service, not from this call: to wait for one more request after two
// have arrived, pass 3.
bool RecognitionService::waitForRequests(qsizetype count, std::chrono::milliseconds bound, QString *why)
{
    if (QTest::qWaitFor([&] { return requests().size() >= count; }, int(bound.count())))
        return true;
    *why = QStringLiteral("%1 request(s) expected, %2 arrived within %3 ms")
               .arg(count)
               .arg(requests().size())
               .arg(bound.count());
    return false;
}

// `connection` is the number found in ReceivedRequest::connection. False also covers a number the
// service has not mentioned.
bool RecognitionService::isClosed(int connection)
{
    readEvents();
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(QStringLiteral("event")) == QLatin1String("closed")
            && event.value(QStringLiteral("connection")).toInt() == connection)
            return true;
    }
    return false;
}

QString RecognitionService::log()
{
    readEvents();
    QStringList lines;
    // Taken by copy: the edits below must not reach m_events, where requests() still needs
    // bodyBase64.
    for (QJsonObject event : std::as_const(m_events)) {
        // The clip's Base64 twice over says nothing to a reader of the log.
        if (event.contains(QStringLiteral("bodyBase64"))) {
            event.remove(QStringLiteral("bodyBase64"));
            event.insert(QStringLiteral("body"), QStringLiteral("(%1 bytes)").arg(event.value(QStringLiteral("body")).toString().size()));
        }
        lines << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    }
    lines << QString::fromLocal8Bit(m_process.standardError());
    return lines.join(QLatin1Char('\n'));
}

// Without ocrText the member is JSON null, while an empty string stays "", so a scenario can
// script either case.
QJsonObject answerBody(const QString &latex, const std::optional<QString> &ocrText, bool isError,
                       const QString &errorMessage)
{
    return QJsonObject{{QStringLiteral("latex"), latex},
                       {QStringLiteral("ocrText"), ocrText ? QJsonValue(*ocrText) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("solution"), QString()},
                       {QStringLiteral("timestamp"), 1700000000},
                       {QStringLiteral("isError"), isError},
                       {QStringLiteral("errorMessage"), errorMessage},
                       {QStringLiteral("customLatex"), QString()},
                       {QStringLiteral("keyboardLatexInput"), QString()}};
}

// The body is serialised to text first and put in as a string, so the service receives the exact
// characters to send, not a nested object. The delay goes along in milliseconds.
QJsonObject jsonResponse(const QJsonObject &body, std::chrono::milliseconds delay)
{
    return QJsonObject{
        {QStringLiteral("status"), 200},
        {QStringLiteral("headers"),
         // One pair in a list of pairs: QJsonArray{QJsonArray{...}} alone would be a
         // copy of the inner list under clang's reading of brace initialisation.
         QJsonArray{QJsonValue(QJsonArray{QStringLiteral("Content-Type"),
                                          QStringLiteral("application/json; charset=utf-8")})}},
        {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))},
        {QStringLiteral("headDelayMs"), qint64(delay.count())}};
}

} // namespace formulaclip::e2e
