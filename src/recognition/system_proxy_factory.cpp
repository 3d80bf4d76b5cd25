#include "recognition/system_proxy_factory.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace formulaclip {

QList<QNetworkProxy> SystemProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    // Qt's own global factory never proxies loopback, but a factory set on a manager
    // replaces that rule: without it an http_proxy variable would swallow traffic to
    // a service on this very machine, which no proxy can reach.
    const QString host = query.peerHostName();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || QHostAddress(host).isLoopback())
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    // A connection opened ahead asks under the scheme "preconnect-https", which
    // the system's rules do not know (an https_proxy variable would be passed
    // over): it goes the way its request will.
    const QString scheme = query.url().scheme();
    if (scheme.startsWith(QLatin1String("preconnect-"))) {
        QNetworkProxyQuery asRequest(query);
        QUrl url = query.url();
        url.setScheme(scheme.mid(int(qstrlen("preconnect-"))));
        asRequest.setUrl(url);
        asRequest.setProtocolTag(url.scheme());
        return systemProxyForQuery(asRequest);
    }
    return systemProxyForQuery(query);
}

} // namespace formulaclip
