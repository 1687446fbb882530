#pragma once

#include <QString>

// One usable certificate of the logged-in token, handed from the module list to the
// certificate list. Not stored.
struct USBCertificateItem {
    QString name;           // subject common name
    QString issuerDetail;   // issuer common name
    QString chainHexString; // DER in lower-case hex, two digits a byte

    bool operator==(const USBCertificateItem&) const = default;
};
