/*
 * Builds PKCS#11 validation errors: each kind has a named factory, and the constructor fixes the
 * message text once from the kind, using the payload only for tokenFailedWithError. fromException
 * turns any caught exception into such an error, so callers handle a single type.
 */
#include "PKCS11ValidationError.h"

namespace {

std::string descriptionOf(PKCS11ValidationError::Kind kind, const std::string& payload) {
    switch (kind) {
    case PKCS11ValidationError::Kind::tokenFailedWithError:
        return payload;
    case PKCS11ValidationError::Kind::noOccupiedSlots:
        return "USB Token not detected.";
    case PKCS11ValidationError::Kind::invalidPin:
        return "Incorrect PIN. User login failed.";
    case PKCS11ValidationError::Kind::pdfSignFailed:
        return "Unknown Error. Pdf signing failed.";
    case PKCS11ValidationError::Kind::invalidCertificate:
        return "Invalid certificate";
    case PKCS11ValidationError::Kind::invalidInputData:
        return "Invalid input data";
    }
    // Reached only for a value outside the enumerators; it gives an empty message.
    return {};
}

} // namespace

PKCS11ValidationError::PKCS11ValidationError(Kind kind, std::string payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
    , m_what(descriptionOf(m_kind, m_payload)) {}

PKCS11ValidationError PKCS11ValidationError::tokenFailedWithError(std::string text) {
    return PKCS11ValidationError(Kind::tokenFailedWithError, std::move(text));
}

PKCS11ValidationError PKCS11ValidationError::noOccupiedSlots() {
    // The fixed-text kinds carry an empty payload, and their message ignores it.
    return PKCS11ValidationError(Kind::noOccupiedSlots, {});
}

PKCS11ValidationError PKCS11ValidationError::invalidPin() {
    return PKCS11ValidationError(Kind::invalidPin, {});
}

PKCS11ValidationError PKCS11ValidationError::pdfSignFailed() {
    return PKCS11ValidationError(Kind::pdfSignFailed, {});
}

PKCS11ValidationError PKCS11ValidationError::invalidCertificate() {
    return PKCS11ValidationError(Kind::invalidCertificate, {});
}

PKCS11ValidationError PKCS11ValidationError::invalidInputData() {
    return PKCS11ValidationError(Kind::invalidInputData, {});
}

PKCS11ValidationError PKCS11ValidationError::fromException(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const PKCS11ValidationError& error) {
        // An error already of this type is returned as it is, with its kind and message kept.
        return error;
    } catch (const std::exception& error) {
        // Wraps a standard exception's what() text, so a message "timeout" gives "The token
        // request failed unexpectedly (timeout).".
        return tokenFailedWithError(std::string("The token request failed unexpectedly (") +
                                    error.what() + ").");
    } catch (...) {
        return tokenFailedWithError("The token request failed unexpectedly.");
    }
}

QString PKCS11ValidationError::errorDescription() const {
    // The stored text is read as UTF-8.
    return QString::fromStdString(m_what);
}
