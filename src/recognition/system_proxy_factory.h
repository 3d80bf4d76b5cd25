#pragma once

#include <QNetworkProxyFactory>

namespace formulaclip {

// The system proxy settings, for this client only (the application-wide switch would
// change every other socket of the process as well).
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
};

} // namespace formulaclip
