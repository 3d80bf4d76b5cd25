#include "recognition/recognition_connection.h"

#include "recognition/exchange_thread.h"
#include "recognition/system_proxy_factory.h"
#include "recognition/trust_store.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThread>

namespace formulaclip {

// One exchange's thread and client (see recognition_connection.h). Qt's HTTP client
// feeds the request body and delivers the answer through the thread its manager lives
// in; on the user-interface thread each piece waited for the frame being drawn (the
// new clip, the progress indicator), which held a whole-screen clip's upload back by
// about 60 ms here. One client per exchange: nothing is kept for a next one.
RecognitionConnection::RecognitionConnection(const RecognitionEndpoint &endpoint, bool connectAhead)
{
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("Recognition exchange"));
    auto *context = new ExchangeContext;
    m_context = context;
    context->moveToThread(thread);
    QObject::connect(thread, &QThread::started, context,
                     [context, url = endpoint.url, extra = endpoint.extraCaCertificates, connectAhead] {
                         auto *manager = new QNetworkAccessManager(context);
                         manager->setProxyFactory(new SystemProxyFactory);
                         if (!connectAhead)
                             return;
                         // Qt answers the opening with a reply of its own, finished once the
                         // connection is up or has failed.
                         context->connecting = true;
                         QObject::connect(manager, &QNetworkAccessManager::finished, context,
                                          [context](QNetworkReply *reply) {
                                              if (!context->connecting
                                                  || !reply->url().scheme().startsWith(QLatin1String("preconnect")))
                                                  return;
                                              context->connecting = false;
                                              context->openedAhead = reply->error() == QNetworkReply::NoError;
                                              emit context->connectionSettled();
                                          });
                         if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
                             QSslConfiguration configuration = tlsConfiguration(extra);
                             // The protocols Qt offers for a request of its own, so that the
                             // request finds this connection as it would have made it.
                             configuration.setAllowedNextProtocols(
                                 {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
                             manager->connectToHostEncrypted(url.host(), quint16(url.port(443)), configuration);
                         } else {
                             manager->connectToHost(url.host(), quint16(url.port(80)));
                         }
                     });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

RecognitionConnection::~RecognitionConnection()
{
    if (m_context)
        QMetaObject::invokeMethod(m_context, [context = m_context] { endExchangeThread(context); });
}

std::unique_ptr<RecognitionConnection> RecognitionConnection::open(const RecognitionEndpoint &endpoint)
{
    return std::unique_ptr<RecognitionConnection>(new RecognitionConnection(endpoint, true));
}

} // namespace formulaclip
