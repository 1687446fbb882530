#pragma once

#include "HTTPTransport.h"

#include <QHash>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;

// HTTPTransport over QNetworkAccessManager.
class QtHTTPTransport final : public QObject, public HTTPTransport {
public:
    QtHTTPTransport();
    ~QtHTTPTransport() override;

    void send(HTTPTransportRequest request, Completion completion) override;

private:
    struct Pending {
        Completion completion;
        qint64 maximumReplySize = 0;
        bool timedOut = false;
        bool tooLarge = false;
        bool sslErrors = false;
    };

    void finished(QNetworkReply* reply);
    static HTTPError transferError(QNetworkReply* reply, const Pending& pending);

    // A child: replies still running when the transport goes are dropped after its
    // connections are, so no completion runs then.
    QNetworkAccessManager* m_network;
    QHash<QNetworkReply*, Pending> m_pending;
};
