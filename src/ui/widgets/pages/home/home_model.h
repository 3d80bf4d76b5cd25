#pragma once

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QFuture>
#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/region_capture.h"
#include "recognition/connection_ahead.h"
#include "recognition/recognition_request.h"

namespace formulaclip {

// Everything the home screen shows: the last clip, what the recognition
// service made of it, whether a recognition is running and why the last one
// failed. Only the page's own operations write the fields; every change is
// announced with changed().
class HomePage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home page view's scope owns the page.")
    Q_PROPERTY(QString latex READ latex NOTIFY changed)
    Q_PROPERTY(QString ocrText READ ocrText NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY changed)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(PageState state READ state NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)

public:
    // Derived from the fields; the first condition that holds wins.
    enum class PageState { NoClip, Busy, Formula, PlainText, Failure, NothingFound };
    Q_ENUM(PageState)

    // What the page reaches outside itself, all three needed for a press. The
    // home page view's scope builds it from the platform's facilities and the
    // build's endpoint; tests hand in fakes.
    struct Services {
        // The screen-region capture, asked at each press; null: none on this system.
        std::function<RegionCapture *()> regionCapture;
        // The path of the capture image file.
        std::function<QCoro::Task<QString>()> filePath;
        // Where the recognition requests go, once it is known.
        std::function<QFuture<RecognitionEndpoint>()> endpoint;
    };

    explicit HomePage(Services services, QObject *parent = nullptr);
    ~HomePage() override;

    const QString &latex() const { return m_latex; }
    const QString &ocrText() const { return m_ocrText; }
    const std::optional<QByteArray> &imageBytes() const { return m_imageBytes; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    bool hasImage() const { return m_imageBytes.has_value(); }
    QUrl imageSource() const;
    // The clip's size in pixels, read from its header (an empty size when
    // there is no clip or the header cannot be read).
    QSize imageSize() const;
    bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    PageState state() const;
    // What the screen says until the first clip. The start lays it out ahead
    // (see loadApp), hence here rather than in the screen's QML.
    static QString prompt();

    // One capture-and-recognition run. Nothing waits for it: the button
    // starts it and drops it, so it lets no failure escape.
    Q_INVOKABLE void snap();
    QCoro::Task<> snapTask();

    // Posts one request to the recognition service. A failure it catches is
    // written to errorMessage and announced; it then gives none.
    QCoro::Task<std::optional<ResponseLatex>> requestLatex(RequestImage image);

    // Drops every listener: a change announced later reaches nobody.
    void dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    void changed();

private:
    friend class HomePageTestAccess;

    void notifyListeners();
    bool isOnShow(const QByteArray &clip) const;
    // The clip on show and a new run begun, busy; telling the listeners is
    // left to the caller.
    quint64 takeClip(QByteArray clip);
    QCoro::Task<std::optional<ResponseLatex>> requestLatexFor(RequestImage image, quint64 run,
                                                              std::unique_ptr<RecognitionConnection> connection);
    void applyAnswer(const std::optional<ResponseLatex> &answer);
    void recordFailure(QString text);
    bool isCurrentRun(quint64 run) const { return run == m_currentRun; }

    Services m_services;
    ConnectionAhead m_connectionAhead;

    QString m_latex;
    QString m_ocrText;
    std::optional<QByteArray> m_imageBytes;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;

    quint64 m_clipId = 0;
    // The run whose clip is on show. A run whose clip was replaced by a newer
    // one while it waited writes nothing when its answer arrives.
    quint64 m_currentRun = 0;
    bool m_disposed = false;
};

} // namespace formulaclip
