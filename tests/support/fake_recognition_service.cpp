// fake-recognition-service: the loopback HTTPS test server as a program, for tests
// that run the whole application against scripted answers.
//
//   fake-recognition-service [--script FILE] [--port N] [--ipv6] [--ca-out FILE]
//                            [--certificate valid|self-signed|expired|wrong-host]
//
// It makes a fresh test CA, writes the CA certificate (PEM) to --ca-out so the
// application under test can trust it (SSL_CERT_FILE), listens on loopback and
// prints one JSON object per line on stdout:
//   {"event":"listening","url":"https://127.0.0.1:PORT","caFile":"..."}
//   {"event":"request","connection":1,"method":"POST","target":"/...",
//    "headers":[["Content-Type","..."],...],"body":"...","bodyBase64":"...",
//    "receivedNs":N}
//   (receivedNs: the steady clock, CLOCK_MONOTONIC on Linux, in nanoseconds
//   when the request's last byte had been read, for timing benchmarks)
//   {"event":"closed","connection":1}
//   {"event":"error","message":"..."}
//
// The script file, and each line read from stdin, is a JSON object:
//   {"enqueue": RESPONSE}  or  {"answers": [RESPONSE, ...]}  answers in order
//   {"route": {"target": "/path", "response": RESPONSE}}     every request to /path
//   {"routes": {"/path": RESPONSE, ...}}
//   {"quit": true}
// RESPONSE: {"status":200, "reason":"OK", "headers":[["Name","value"],...] or {"Name":"value"},
//            "body":"text" or "bodyBase64":"...", "announceLength":true,
//            "headDelayMs":0, "pieceBytes":0, "pieceIntervalMs":0,
//            "cut":"none|stall-before-head|stall-in-body|reset-in-body", "bodyBytesBeforeCut":0}
// A request that no answer is left for gets 500 "No Scripted Answer".

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStringConverter>

#include <chrono>
#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "tests/support/https_test_server.h"
#include "tests/support/test_pki.h"

using namespace formulaclip::test;

namespace {

void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void reportError(const QString &message)
{
    emitLine({{"event", "error"}, {"message", message}});
}

std::optional<ScriptedResponse::Cut> cutFromName(const QString &name)
{
    if (name.isEmpty() || name == u"none")
        return ScriptedResponse::Cut::None;
    if (name == u"stall-before-head")
        return ScriptedResponse::Cut::StallBeforeHead;
    if (name == u"stall-in-body")
        return ScriptedResponse::Cut::StallInBody;
    if (name == u"reset-in-body")
        return ScriptedResponse::Cut::ResetInBody;
    return std::nullopt;
}

std::optional<ScriptedResponse> responseFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    ScriptedResponse response;
    response.status = object.value("status").toInt(200);
    response.reasonPhrase = object.value("reason").toString().toLatin1();
    const QJsonValue headers = object.value("headers");
    if (headers.isArray()) {
        for (const QJsonValue &pair : headers.toArray()) {
            const QJsonArray nameValue = pair.toArray();
            if (nameValue.size() != 2)
                return std::nullopt;
            response.headers.append(
                {nameValue[0].toString().toLatin1(), nameValue[1].toString().toUtf8()});
        }
    } else if (headers.isObject()) {
        const QJsonObject map = headers.toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            response.headers.append({it.key().toLatin1(), it.value().toString().toUtf8()});
    }
    if (object.contains("bodyBase64")) {
        const auto decoded = QByteArray::fromBase64Encoding(
            object.value("bodyBase64").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        response.body = *decoded;
    } else {
        response.body = object.value("body").toString().toUtf8();
    }
    response.announceLength = object.value("announceLength").toBool(true);
    response.headDelay = std::chrono::milliseconds(object.value("headDelayMs").toInteger(0));
    response.pieceBytes = object.value("pieceBytes").toInteger(0);
    response.pieceInterval = std::chrono::milliseconds(object.value("pieceIntervalMs").toInteger(0));
    const auto cut = cutFromName(object.value("cut").toString());
    if (!cut)
        return std::nullopt;
    response.cut = *cut;
    response.bodyBytesBeforeCut = object.value("bodyBytesBeforeCut").toInteger(0);
    return response;
}

// Applies one script object; false (after reporting why) when it does not read.
bool applyCommand(HttpsTestServer &server, const QJsonObject &command)
{
    auto bad = [&command](const QString &what) {
        // The command itself, cut short, so a broken script can be read in the log.
        const QByteArray text = QJsonDocument(command).toJson(QJsonDocument::Compact);
        reportError(QStringLiteral("bad script: ") + what + QStringLiteral(" in ")
                    + QString::fromUtf8(text.left(400)));
        return false;
    };
    if (command.value("quit").toBool()) {
        QCoreApplication::quit();
        return true;
    }
    if (command.contains("enqueue")) {
        const auto response = responseFromJson(command.value("enqueue"));
        if (!response)
            return bad(QStringLiteral("enqueue"));
        server.enqueue(*response);
    }
    for (const QJsonValue &answer : command.value("answers").toArray()) {
        const auto response = responseFromJson(answer);
        if (!response)
            return bad(QStringLiteral("answers"));
        server.enqueue(*response);
    }
    if (command.contains("route")) {
        const QJsonObject route = command.value("route").toObject();
        const auto response = responseFromJson(route.value("response"));
        if (!response || !route.value("target").isString())
            return bad(QStringLiteral("route"));
        server.route(route.value("target").toString().toUtf8(), *response);
    }
    const QJsonObject routes = command.value("routes").toObject();
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        const auto response = responseFromJson(it.value());
        if (!response)
            return bad(QStringLiteral("routes ") + it.key());
        server.route(it.key().toUtf8(), *response);
    }
    return true;
}

bool applyScriptText(HttpsTestServer &server, const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (!document.isObject()) {
        reportError(QStringLiteral("bad script: ") + error.errorString());
        return false;
    }
    return applyCommand(server, document.object());
}

QJsonObject requestToJson(const RecordedRequest &request, qint64 receivedNs)
{
    QJsonArray headers;
    for (const auto &[name, value] : request.headers)
        headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
    QJsonObject object{{"event", "request"},
                       {"connection", request.connectionId},
                       {"method", QString::fromLatin1(request.method)},
                       {"target", QString::fromLatin1(request.target)},
                       {"headers", headers},
                       {"bodyBase64", QString::fromLatin1(request.body.toBase64())},
                       {"receivedNs", receivedNs}};
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf8);
    const QString body = toUtf16(request.body);
    if (!toUtf16.hasError())
        object.insert("body", body);
    return object;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loopback HTTPS server with scripted answers, for tests."));
    parser.addHelpOption();
    const QCommandLineOption scriptOption("script", "JSON script of answers.", "file");
    const QCommandLineOption portOption("port", "Port to listen on (0: any free port).", "port",
                                        "0");
    const QCommandLineOption ipv6Option("ipv6", "Listen on ::1 instead of 127.0.0.1.");
    const QCommandLineOption caOption("ca-out", "Write the test CA certificate (PEM) here.",
                                      "file");
    const QCommandLineOption certificateOption(
        "certificate", "Certificate to present: valid, self-signed, expired or wrong-host.",
        "kind", "valid");
    parser.addOptions({scriptOption, portOption, ipv6Option, caOption, certificateOption});
    parser.process(app);

    const TestPki pki;
    ServerCertificateSpec wanted;
    const QString kind = parser.value(certificateOption);
    if (kind == u"expired") {
        wanted.validFrom = -std::chrono::hours(24 * 10);
        wanted.validUntil = -std::chrono::hours(24);
    } else if (kind == u"wrong-host") {
        wanted.dnsNames = {QStringLiteral("wrong-host.example.invalid")};
        wanted.ipAddresses = {};
    } else if (kind != u"valid" && kind != u"self-signed") {
        reportError(QStringLiteral("unknown --certificate ") + kind);
        return 2;
    }
    HttpsTestServer server(kind == u"self-signed" ? TestPki::selfSigned(wanted) : pki.issue(wanted));

    if (parser.isSet(caOption)) {
        QSaveFile caFile(parser.value(caOption));
        if (!caFile.open(QIODevice::WriteOnly) || caFile.write(pki.authority().certificatePem) < 0
            || !caFile.commit()) {
            reportError(QStringLiteral("cannot write ") + parser.value(caOption));
            return 2;
        }
    }
    if (parser.isSet(scriptOption)) {
        QFile script(parser.value(scriptOption));
        if (!script.open(QIODevice::ReadOnly)) {
            reportError(QStringLiteral("cannot read ") + script.fileName());
            return 2;
        }
        if (!applyScriptText(server, script.readAll()))
            return 2;
    }

    QObject::connect(&server, &HttpsTestServer::requestRecorded, &server,
                     [](const RecordedRequest &request) {
                         // Taken first: it stands for the arrival of the last byte.
                         const qint64 receivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::steady_clock::now().time_since_epoch())
                                                       .count();
                         emitLine(requestToJson(request, receivedNs));
                     });
    QObject::connect(&server, &HttpsTestServer::connectionClosed, &server,
                     [](int id) { emitLine({{"event", "closed"}, {"connection", id}}); });

    const QHostAddress address = parser.isSet(ipv6Option) ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                          : QHostAddress(QHostAddress::LocalHost);
    if (!server.listen(address, quint16(parser.value(portOption).toUInt()))) {
        reportError(QStringLiteral("cannot listen: ") + server.errorString());
        return 1;
    }

#ifdef Q_OS_UNIX
    // Commands on stdin, one JSON object a line; end of input leaves the server running.
    QByteArray pending;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &server, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            stdinNotifier.setEnabled(false);
            return;
        }
        pending.append(buffer, count);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (!line.isEmpty())
                applyScriptText(server, line);
        }
    });
#endif

    QJsonObject listening{{"event", "listening"}, {"url", server.url(QString()).toString()}};
    if (parser.isSet(caOption))
        listening.insert("caFile", parser.value(caOption));
    emitLine(listening);
    return app.exec();
}
