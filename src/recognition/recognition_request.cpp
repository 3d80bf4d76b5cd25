/*
 * Posts an image's JSON through exchangeOnThread, on the given connection or on a new one when
 * that is null, then decodes and parses the answer into the response; a caught exception becomes
 * the failure text instead.
 */
#include "recognition/recognition_request.h"

#include "recognition/answer_body.h"
#include "recognition/exchange_thread.h"
#include "recognition/failure_text.h"

#include <QByteArray>

#include <utility>

namespace formulaclip {

QCoro::Task<RecognitionOutcome> postRecognitionRequest(RequestImage image, RecognitionEndpoint endpoint,
                                                       std::unique_ptr<RecognitionConnection> connection)
{
    // Taken before the endpoint is moved into the exchange, because the handler for unreadable
    // answers still needs the address.
    const QString address = endpoint.url.toDisplayString();
    RecognitionOutcome outcome;
    try {
        if (!connection)
            connection.reset(new RecognitionConnection(endpoint, false));
        const Answer answer = co_await exchangeOnThread(connection->takeContext(), std::move(endpoint),
                                                        QByteArray::fromStdString(image.toJson()));
        outcome.response = ResponseLatex::fromJson(decodeAnswerBody(answer.body, answer.contentType));
    } catch (const NetworkException &failure) {
        // A network failure is shown in its own words, with no address added here.
        outcome.failureText = QString::fromStdString(failure.what());
    } catch (const Exception &failure) {
        // Decoding and JSON reading fail with the reader's own message.
        outcome.failureText = QStringLiteral("The recognition service's answer could not be "
                                             "read: %1 (%2)")
                                  .arg(QString::fromStdString(failure.what()), address);
    }
    co_return outcome;
}

} // namespace formulaclip
