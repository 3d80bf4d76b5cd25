#include "platform/linux/portal_region_capture.h"

#include "platform/capture_image_file.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace formulaclip {

namespace {
// Far beyond any screen's PNG (an 8K screen is below 200 MiB even raw).
constexpr qint64 maxScreenshotBytes = 256 * 1024 * 1024;
} // namespace

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The Screenshot call only starts the request and returns at once; the user's
// choice comes later in the Response, which is not bounded.
constexpr int screenshotCallTimeoutMs = 5000;

// Response codes of org.freedesktop.portal.Request. portalVanished is ours: no
// portal sends it, it says the portal left the bus before answering.
constexpr uint responseSuccess = 0;
constexpr uint responseCancelled = 1;
constexpr uint portalVanished = 0xffffffffu;

QString newHandleToken()
{
    static std::atomic<uint> counter{0};
    return QStringLiteral("formulaclip%1_%2")
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Listens for the Response of one portal Request and keeps the first one.
// QtDBus delivers bus signals only to slots named by string, hence the class.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    struct Answer {
        uint response = portalVanished;
        QVariantMap results;
    };

    explicit PortalRequest(QDBusConnection bus)
        : m_bus(std::move(bus)),
          m_portalWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        // Without this, a portal that crashes mid-request would leave the
        // capture waiting forever.
        connect(&m_portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { onResponse(portalVanished, {}); });
    }

    ~PortalRequest() override
    {
        for (const QString &path : std::as_const(m_paths)) {
            m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
        }
    }

    bool listen(const QString &path)
    {
        if (m_paths.contains(path))
            return true;
        if (!m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                           SLOT(onResponse(uint, QVariantMap)))) {
            return false;
        }
        m_paths << path;
        return true;
    }

    const std::optional<Answer> &answer() const { return m_answer; }

signals:
    void answered();

private slots:
    void onResponse(uint response, const QVariantMap &results)
    {
        if (m_answer)
            return;
        m_answer = Answer{response, results};
        emit answered();
    }

private:
    QDBusConnection m_bus;
    QDBusServiceWatcher m_portalWatcher;
    QStringList m_paths;
    std::optional<Answer> m_answer;
};

// Only a local file is read: a portal is trusted to name its own file, not
// to make us fetch anything from elsewhere.
QString localScreenshotPath(const QVariantMap &results)
{
    const QString text = results.value(QStringLiteral("uri")).toString();
    const QUrl uri(text);
    const bool local = uri.isValid() && uri.scheme() == QLatin1String("file")
        && (uri.host().isEmpty() || uri.host() == QLatin1String("localhost"));
    if (!local) {
        throw CaptureError(QStringLiteral("the desktop portal gave the screenshot as \"%1\", which is not a local file")
                               .arg(text));
    }
    return uri.toLocalFile();
}

// Reads the portal's file as PNG bytes, saves them at imagePath and removes
// the portal's file. Runs on a pool thread.
QByteArray takeScreenshot(const QString &screenshotPath, const QString &imagePath)
{
    // The path comes from another process: read only a plain file of a sane
    // size, never a FIFO or a device that would block or never end.
    const QFileInfo info(screenshotPath);
    if (!info.isAbsolute() || !info.isFile())
        throw CaptureError(QStringLiteral("the desktop portal named no screenshot file (%1)").arg(screenshotPath));
    if (info.size() > maxScreenshotBytes)
        throw CaptureError(QStringLiteral("the screenshot %1 is too large (%2 bytes)").arg(screenshotPath).arg(info.size()));
    QFile screenshot(screenshotPath);
    if (!screenshot.open(QIODevice::ReadOnly)) {
        throw CaptureError(QStringLiteral("cannot read the screenshot %1: %2")
                               .arg(screenshotPath, screenshot.errorString()));
    }
    const QByteArray png = asPng(screenshot.read(maxScreenshotBytes));
    screenshot.close();
    writeFileAtomically(imagePath, png);
    // The portal saved this file for our request only (some desktops in the
    // user's pictures folder); the application keeps nothing but its own copy.
    QFile::remove(screenshotPath);
    return png;
}
} // namespace

PortalRegionCapture::PortalRegionCapture(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QString PortalRegionCapture::requestPath(const QString &uniqueName, const QString &token)
{
    QString sender = uniqueName.startsWith(QLatin1Char(':')) ? uniqueName.mid(1) : uniqueName;
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QCoro::Task<bool> PortalRegionCapture::isAvailable(QDBusConnection bus, std::chrono::milliseconds bound)
{
    if (!bus.isConnected())
        co_return false;
    // One call answers both questions: the bus says at once when no portal
    // service exists (and starts one it can activate), and the property only
    // exists when the portal has a screenshot backend.
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << screenshotInterface << QStringLiteral("version");
    const QDBusPendingCall pending = bus.asyncCall(get, static_cast<int>(bound.count()));
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<std::optional<CaptureResult>> PortalRegionCapture::captureRegion(QString imagePath)
{
    const QString token = newHandleToken();
    PortalRequest request(m_bus);
    // Subscribe before calling: a portal may answer at once, and a Response
    // sent before the match rule is on the bus is lost for good.
    if (!request.listen(requestPath(m_bus.baseService(), token))) {
        throw CaptureError(QStringLiteral("cannot listen for the desktop portal's answer: %1")
                               .arg(m_bus.lastError().message()));
    }

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, screenshotInterface,
                                                       QStringLiteral("Screenshot"));
    call << QString() // no parent window: ours is not exported to the portal
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), true}};
    const QDBusPendingCall pending = m_bus.asyncCall(call, screenshotCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw CaptureError(QStringLiteral("the desktop portal refused the screenshot: %1")
                               .arg(reply.errorMessage()));
    }
    // Portals older than 0.9 ignore handle_token and pick their own path; an
    // answer there can only be caught from now on.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && !request.listen(handle)) {
        throw CaptureError(QStringLiteral("cannot listen for the desktop portal's answer: %1")
                               .arg(m_bus.lastError().message()));
    }

    if (!request.answer())
        co_await qCoro(&request, &PortalRequest::answered);
    const PortalRequest::Answer answer = *request.answer();

    switch (answer.response) {
    case responseSuccess:
        break;
    case responseCancelled:
        co_return std::nullopt;
    case portalVanished:
        throw CaptureError(QStringLiteral("the desktop portal left before it took the screenshot"));
    default:
        throw CaptureError(QStringLiteral("the desktop portal could not take the screenshot (response %1)")
                               .arg(answer.response));
    }

    const QString screenshotPath = localScreenshotPath(answer.results);
    // Reading, checking and converting a whole screen's picture takes tens
    // of milliseconds: a pool thread does it while the event loop turns.
    // The future is named: GCC 12 destroys a temporary of a co_await
    // expression twice, and the lambda's strings with it.
    const QFuture<CaptureOutcome> taking = QtConcurrent::run([screenshotPath, imagePath] {
        return CaptureOutcome::of([&] { return takeScreenshot(screenshotPath, imagePath); });
    });
    const CaptureOutcome outcome = co_await taking;
    co_return CaptureResult{outcome.bytes()};
}

} // namespace formulaclip

#include "portal_region_capture.moc"
