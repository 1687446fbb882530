/*
 * Converts a token validation error into a screen error, keeping its code and description.
 */
#include "TokenError.h"

QMErrorPtr qmErrorFromToken(const PKCS11ValidationError& error) {
    return QMError::fromError(error.code(), error.errorDescription());
}
