#pragma once

#include <QString>

#include <exception>
#include <string>

// The token manager's errors, with the texts the user sees. code() is the case's number
// (tokenFailedWithError 0 ... invalidInputData 5), which QMError carries as its code.
class PKCS11ValidationError : public std::exception {
public:
    enum class Kind {
        tokenFailedWithError,
        noOccupiedSlots,
        invalidPin,
        pdfSignFailed,
        invalidCertificate,
        invalidInputData,
    };

    static PKCS11ValidationError tokenFailedWithError(std::string text);
    static PKCS11ValidationError noOccupiedSlots();
    static PKCS11ValidationError invalidPin();
    static PKCS11ValidationError pdfSignFailed();
    static PKCS11ValidationError invalidCertificate();
    static PKCS11ValidationError invalidInputData();
    // Whatever a token job threw, as one of these: itself when it is one, otherwise
    // tokenFailedWithError naming what was thrown. For background jobs, whose caller must end
    // its progress panel with an alert whatever happened.
    static PKCS11ValidationError fromException(const std::exception_ptr& exception);

    Kind kind() const { return m_kind; }
    int code() const { return static_cast<int>(m_kind); }
    // The text tokenFailedWithError carries; empty for the other cases.
    const std::string& payload() const { return m_payload; }

    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    PKCS11ValidationError(Kind kind, std::string payload);

    Kind m_kind;
    std::string m_payload;
    std::string m_what;
};
