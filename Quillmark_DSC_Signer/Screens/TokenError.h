#pragma once

#include "PKCS11ValidationError.h"
#include "QMError.h"

// The token manager's error as the screens show it: its case number as code, its text as
// message. Here, where both the token and the error type are seen, so that neither needs the
// other.
QMErrorPtr qmErrorFromToken(const PKCS11ValidationError& error);
