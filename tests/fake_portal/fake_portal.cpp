// A stand-in for xdg-desktop-portal on a private session bus, for tests.
// It serves the Settings interface (org.freedesktop.appearance color-scheme)
// and the Screenshot interface, and takes orders from the test on a control
// interface of its own (org.formulaclip.test.FakePortal).
//
// usage: fake-portal [--color-scheme N] [--no-screenshot]
//
// --no-screenshot leaves the Screenshot interface out, like a portal whose
// desktop has no screenshot backend: clients must fall back to their own way.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMap>
#include <QDBusObjectPath>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

using SettingsMap = QMap<QString, QVariantMap>;

class PortalState : public QObject {
    Q_OBJECT
public:
    uint colorScheme = 0;

    // How the next screenshots are answered: the Response code, the "uri"
    // result (left out when empty) and how long after the call's reply.
    uint screenshotResponse = 1;
    QString screenshotUri;
    uint screenshotDelayMs = 0;
    QVariantMap lastScreenshotOptions;
    // While held, settings Reads wait for their answers, as with a portal
    // started on demand: they come once the test releases them.
    bool settingsHeld = false;
    QList<QDBusMessage> heldAnswers;
};

class SettingsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    SettingsAdaptor(PortalState *state)
        : QDBusAbstractAdaptor(state), m_state(state)
    {
    }

public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key, const QDBusMessage &message)
    {
        if (nameSpace != appearanceNamespace || key != colorSchemeKey) {
            QDBusConnection::sessionBus().send(message.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found")));
            return {};
        }
        // The real portal answers v holding v.
        const QDBusVariant value(QVariant::fromValue(QDBusVariant(m_state->colorScheme)));
        if (!m_state->settingsHeld)
            return value;
        message.setDelayedReply(true);
        m_state->heldAnswers.append(message.createReply(QVariant::fromValue(value)));
        return {};
    }

    SettingsMap ReadAll(const QStringList &)
    {
        SettingsMap all;
        all[appearanceNamespace][colorSchemeKey] = QVariant::fromValue(m_state->colorScheme);
        return all;
    }

signals:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    PortalState *m_state;
};

// Answers like xdg-desktop-portal: the reply names the Request object, whose
// Response signal carries the outcome later (or at once, with no delay, to
// catch clients that subscribe only after the reply).
class ScreenshotAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)
public:
    ScreenshotAdaptor(PortalState *state)
        : QDBusAbstractAdaptor(state), m_state(state)
    {
    }

    uint version() const { return 2; }

public slots:
    QDBusObjectPath Screenshot(const QString &parentWindow, const QVariantMap &options,
                               const QDBusMessage &message)
    {
        Q_UNUSED(parentWindow);
        m_state->lastScreenshotOptions = options;
        QString token = options.value(QStringLiteral("handle_token")).toString();
        if (token.isEmpty())
            token = QStringLiteral("fake%1").arg(++m_requests);
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;

        auto bus = QDBusConnection::sessionBus();
        message.setDelayedReply(true);
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));

        QVariantMap results;
        if (!m_state->screenshotUri.isEmpty())
            results[QStringLiteral("uri")] = m_state->screenshotUri;
        QDBusMessage response = QDBusMessage::createSignal(handle, requestInterface, QStringLiteral("Response"));
        response << m_state->screenshotResponse << results;
        if (m_state->screenshotDelayMs == 0)
            bus.send(response);
        else
            QTimer::singleShot(m_state->screenshotDelayMs, this, [response] { QDBusConnection::sessionBus().send(response); });
        return {};
    }

private:
    PortalState *m_state;
    uint m_requests = 0;
};

class ControlAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.formulaclip.test.FakePortal")
public:
    ControlAdaptor(PortalState *state, SettingsAdaptor *settings)
        : QDBusAbstractAdaptor(state), m_state(state), m_settings(settings)
    {
    }

public slots:
    void SetColorScheme(uint scheme)
    {
        m_state->colorScheme = scheme;
        emit m_settings->SettingChanged(appearanceNamespace, colorSchemeKey, QDBusVariant(scheme));
    }

    // Also forgets the options of earlier calls, so the next
    // LastScreenshotOptions shows what the next call sent.
    void SetScreenshotAnswer(uint response, const QString &uri, uint delayMs)
    {
        m_state->lastScreenshotOptions.clear();
        m_state->screenshotResponse = response;
        m_state->screenshotUri = uri;
        m_state->screenshotDelayMs = delayMs;
    }

    QVariantMap LastScreenshotOptions() const { return m_state->lastScreenshotOptions; }

    // Holds the answers to settings Reads from now on, or sends the held
    // ones and answers at once again.
    void HoldSettings(bool held)
    {
        m_state->settingsHeld = held;
        if (held)
            return;
        for (const QDBusMessage &answer : std::exchange(m_state->heldAnswers, {}))
            QDBusConnection::sessionBus().send(answer);
    }

private:
    PortalState *m_state;
    SettingsAdaptor *m_settings;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<SettingsMap>();

    auto *state = new PortalState;
    const QStringList args = app.arguments();
    const auto schemeAt = args.indexOf(QStringLiteral("--color-scheme"));
    if (schemeAt >= 0 && schemeAt + 1 < args.size())
        state->colorScheme = args.at(schemeAt + 1).toUInt();

    auto *settings = new SettingsAdaptor(state);
    if (!args.contains(QStringLiteral("--no-screenshot")))
        new ScreenshotAdaptor(state);
    new ControlAdaptor(state, settings);

    auto bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(portalPath, state)) {
        std::fprintf(stderr, "fake-portal: cannot register the portal object\n");
        return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake-portal: cannot own org.freedesktop.portal.Desktop\n");
        return 1;
    }
    return QCoreApplication::exec();
}

#include "fake_portal.moc"
