#pragma once

#include "platform/platform.h"
#include "ui/widgets/pages/home/capture_file_path.h"
#include "ui/widgets/pages/home/home_model.h"

#include <QCoro/QCoroSignal>
#include <QFuture>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace formulaclip::test {

// A temporary-directory lookup that counts its calls and can be told to fail.
class FakeTemporaryDirectory : public TemporaryDirectory {
public:
    QString directory = QStringLiteral("/private/tmp-for-tests");
    int lookups = 0;
    int failuresLeft = 0;

    QCoro::Task<QString> path() override
    {
        ++lookups;
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::runtime_error("GetTempPathW failed with Windows error 5");
        }
        co_return QString(directory); // a copy: QCoro moves from lvalues
    }
};

// A capture whose results the test scripts, one per press. A held capture
// waits until the test releases it, like a user still dragging.
class FakeRegionCapture : public QObject, public RegionCapture {
    Q_OBJECT
public:
    struct Result {
        std::optional<QByteArray> bytes; // none: the user cancelled
        bool fails = false;
        bool held = false;
    };
    std::deque<Result> script;
    QStringList paths;

    QCoro::Task<std::optional<CaptureResult>> captureRegion(QString imagePath) override
    {
        paths << imagePath;
        if (script.empty())
            throw std::runtime_error("the test scripted no capture");
        Result result = script.front();
        script.pop_front();
        if (result.held)
            co_await qCoro(this, &FakeRegionCapture::released);
        if (result.fails)
            throw std::runtime_error("the clipboard could not be opened");
        if (!result.bytes)
            co_return std::nullopt;
        co_return CaptureResult{*result.bytes};
    }

    void release() { emit released(); }

signals:
    void released();
};

// A page's services over fakes: `capture`, a capture path looked up in
// `directory` (once per page, as the application does once per process), and
// requests to `endpoint`.
inline HomePage::Services fakeServices(RegionCapture *capture, TemporaryDirectory *directory,
                                       RecognitionEndpoint endpoint)
{
    HomePage::Services services;
    services.regionCapture = [capture] { return capture; };
    auto filePath = std::make_shared<CaptureFilePath>([directory] { return directory; });
    services.filePath = [filePath] { return filePath->path(); };
    services.endpoint = [endpoint = std::move(endpoint)] { return QtFuture::makeReadyFuture(endpoint); };
    return services;
}

} // namespace formulaclip::test
