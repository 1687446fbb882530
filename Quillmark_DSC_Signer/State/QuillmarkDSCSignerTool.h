#pragma once

#include "ReceivedRequest.h"
#include "SentRequest.h"
#include "USBFileRequest.h"

#include <QString>

#include <optional>

// The one process-wide request state: the service's base URL and up to three pending
// requests of different kinds. Main thread only.
class QuillmarkDSCSignerTool {
public:
    static QuillmarkDSCSignerTool& shared();

    const std::optional<QString>& authToken() const { return m_authToken; }
    void setAuthToken(std::optional<QString> token) { m_authToken = std::move(token); }

    const QString& baseURL() const { return m_baseURL; }
    // Replaces the base URL only when text is an https URL on one of the service's domains,
    // without query or fragment; otherwise keeps the current one and returns false. The base URL
    // prefixes every request that carries the stateless authentication value and the certificate,
    // so a deep link must not be able to point it elsewhere.
    bool setBaseURL(const QString& text);

    const std::optional<ReceivedRequest>& receivedRequest() const { return m_receivedRequest; }
    void setReceivedRequest(std::optional<ReceivedRequest> r) { m_receivedRequest = std::move(r); }

    const std::optional<SentRequest>& sentRequest() const { return m_sentRequest; }
    void setSentRequest(std::optional<SentRequest> r) { m_sentRequest = std::move(r); }

    const std::optional<USBFileRequest>& usbFileRequest() const { return m_usbFileRequest; }
    void setUsbFileRequest(std::optional<USBFileRequest> r) { m_usbFileRequest = std::move(r); }

    // A request is pending while any of the three is present; authToken and baseURL do not count.
    bool isRequestPending() const;
    // Drops all three requests together (after a successful signing). The base URL stays.
    void clearRequests();

    QuillmarkDSCSignerTool(const QuillmarkDSCSignerTool&) = delete;
    QuillmarkDSCSignerTool& operator=(const QuillmarkDSCSignerTool&) = delete;

private:
    QuillmarkDSCSignerTool();

    std::optional<QString> m_authToken;
    QString m_baseURL;
    std::optional<ReceivedRequest> m_receivedRequest;
    std::optional<SentRequest> m_sentRequest;
    std::optional<USBFileRequest> m_usbFileRequest;
};
