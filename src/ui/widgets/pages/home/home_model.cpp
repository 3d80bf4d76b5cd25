#include "ui/widgets/pages/home/home_model.h"

#include "mem_equals/mem_equals.h"
#include "ui/widgets/pages/home/clip_image_provider.h"
#include "ui/widgets/snackbar/snack_bar_scope.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QtGlobal>

#include <atomic>
#include <exception>
#include <span>

namespace formulaclip {

namespace {
// Ids for the image provider, unique across pages so two pages never share
// one published clip.
std::atomic<quint64> lastClipId{0};
} // namespace

HomePage::HomePage(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

HomePage::~HomePage()
{
    if (m_clipId != 0)
        ClipImageProvider::withdraw(m_clipId);
}

QUrl HomePage::imageSource() const
{
    if (!m_imageBytes)
        return {};
    return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(ClipImageProvider::providerId)).arg(m_clipId));
}

QSize HomePage::imageSize() const
{
    if (!m_imageBytes)
        return {};
    QBuffer buffer;
    buffer.setData(*m_imageBytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

QString HomePage::prompt()
{
    return QStringLiteral("Click on the button below to take a screenshot");
}

HomePage::PageState HomePage::state() const
{
    if (!m_imageBytes)
        return PageState::NoClip;
    if (m_isLoading)
        return PageState::Busy;
    if (m_latex != QString())
        return PageState::Formula;
    if (m_ocrText != QString())
        return PageState::PlainText;
    if (m_errorMessage)
        return PageState::Failure;
    return PageState::NothingFound;
}

namespace {
// A bar shows a few lines at most; laying out megabytes of text to cut it
// would stall the window. The clipboard still gets the whole text.
constexpr qsizetype messageTextLimit = 4000;

std::span<const std::byte> bytesOf(const QByteArray &bytes)
{
    return std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// A bold label run followed by the text as a plain run.
StyledSpan labelledMessage(QString label, QString text)
{
    if (text.size() > messageTextLimit) {
        qsizetype cut = messageTextLimit;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    StyledSpan labelRun;
    labelRun.text = std::move(label);
    labelRun.style = SpanStyle{700};
    StyledSpan textRun;
    textRun.text = std::move(text);
    StyledSpan message;
    message.children = {std::move(labelRun), std::move(textRun)};
    return message;
}

QString whatFailed(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// What the screen says when a run ends in `failure`.
QString runFailureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &e) {
        // An answer of the wrong shape: the service and we disagree on its
        // format. Say so rather than pretend nothing was found.
        return QStringLiteral("The recognition service's answer could not be understood: %1")
            .arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("The recognition failed: %1").arg(whatFailed(failure));
    }
}
} // namespace

void HomePage::snap()
{
    // Started eagerly; the task runs to its end without anyone holding it.
    snapTask();
}

QCoro::Task<> HomePage::snapTask()
{
    // The scope may release the page while a run waits (the window closed):
    // every resumption checks that the page is still there.
    QPointer<HomePage> self(this);
    // While the user chooses the clip, the connection to the service is
    // opened: its handshakes are then over when the clip is ready. Whatever
    // becomes of this press, that connection does not outlive it.
    ConnectionAhead::Press connection = m_connectionAhead.press(m_services.endpoint());

    std::optional<CaptureResult> capture;
    try {
        const QString path = co_await m_services.filePath();
        if (!self)
            co_return;
        RegionCapture *facility = m_services.regionCapture();
        if (!facility)
            throw NotImplementedError("no screen-region capture is available on this system");
        capture = co_await facility->captureRegion(path);
    } catch (...) {
        // Before anything is shown the page stays as it is and the next press
        // starts afresh; but a press that ends in nothing must say why, or the
        // user is left waiting for a clip that never comes. A cancel by the
        // user is no failure and gives no answer at all (nothing is thrown).
        const QString reason = whatFailed(std::current_exception());
        qWarning("Screen capture failed: %s", qPrintable(reason));
        if (self)
            showSnackbar(labelledMessage(QStringLiteral("Couldn't take a screenshot: "), reason));
        co_return;
    }
    connection.captureEnded();
    // Nothing clipped, or the clip on show once more: nothing to do.
    if (!self || !capture || capture->bytes.isEmpty() || isOnShow(capture->bytes))
        co_return;

    const quint64 run = takeClip(std::move(capture->bytes));
    // Whatever happens from here on, the run ends idle: a spinner that never
    // stops would hide the failure and block nothing else.
    try {
        RequestImage request(m_imageBytes->toBase64().toStdString());
        // The request is on its way before the screen is told of the clip:
        // showing it keeps the user-interface thread for milliseconds that the
        // upload, on a thread of its own, need not wait.
        QCoro::Task<std::optional<ResponseLatex>> answering =
            requestLatexFor(std::move(request), run, connection.take());
        notifyListeners();
        const std::optional<ResponseLatex> answer = co_await std::move(answering);
        if (!self || !isCurrentRun(run))
            co_return;
        applyAnswer(answer);
    } catch (...) {
        if (!self || !isCurrentRun(run))
            co_return;
        recordFailure(runFailureText(std::current_exception()));
    }
    m_isLoading = false;
    notifyListeners();
}

bool HomePage::isOnShow(const QByteArray &clip) const
{
    const std::optional<std::span<const std::byte>> shown =
        m_imageBytes ? std::optional(bytesOf(*m_imageBytes)) : std::nullopt;
    return memEquals(bytesOf(clip), shown);
}

void HomePage::applyAnswer(const std::optional<ResponseLatex> &answer)
{
    if (!answer)
        return;
    if (answer->isError()) {
        recordFailure(QString::fromStdString(answer->errorMessage()));
        return;
    }
    QString text;
    if (answer->latex().empty()) {
        m_ocrText = QString::fromStdString(answer->ocrText().value_or(std::string()));
        text = m_ocrText;
    } else {
        m_latex = QString::fromStdString(answer->latex());
        text = m_latex;
    }
    // With nothing recognised there is nothing to copy, and announcing a
    // copy would report a failure as a success.
    if (text.isEmpty())
        return;
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    showSnackbar(labelledMessage(QStringLiteral("Copied to clipboard: "), text));
}

QCoro::Task<std::optional<ResponseLatex>> HomePage::requestLatex(RequestImage image)
{
    co_return co_await requestLatexFor(std::move(image), m_currentRun, nullptr);
}

QCoro::Task<std::optional<ResponseLatex>> HomePage::requestLatexFor(RequestImage image, quint64 run,
                                                                    std::unique_ptr<RecognitionConnection> connection)
{
    QPointer<HomePage> self(this);
    RecognitionEndpoint where = co_await m_services.endpoint();
    RecognitionOutcome outcome =
        co_await postRecognitionRequest(std::move(image), std::move(where), std::move(connection));
    if (outcome.failureText && self && isCurrentRun(run)) {
        recordFailure(*outcome.failureText);
        notifyListeners();
    }
    co_return std::move(outcome.response);
}

// The one place a failure is written. A failure text never stands beside a
// result of the same clip.
void HomePage::recordFailure(QString text)
{
    m_latex = QString();
    m_ocrText = QString();
    m_errorMessage = std::move(text);
}

quint64 HomePage::takeClip(QByteArray clip)
{
    const quint64 previous = m_clipId;
    m_clipId = ++lastClipId;
    ClipImageProvider::publish(m_clipId, clip);
    if (previous != 0)
        ClipImageProvider::withdraw(previous);

    m_imageBytes = std::move(clip);
    m_isLoading = true;
    m_errorMessage.reset();
    m_latex = QString();
    m_ocrText = QString();
    ++m_currentRun;
    return m_currentRun;
}

void HomePage::notifyListeners()
{
    if (m_disposed)
        return;
    emit changed();
}

void HomePage::dispose()
{
    m_disposed = true;
    disconnect(this, &HomePage::changed, nullptr, nullptr);
}

} // namespace formulaclip
