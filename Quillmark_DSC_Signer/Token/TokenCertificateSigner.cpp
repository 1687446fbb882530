#include "TokenCertificateSigner.h"

#include "Certificate.h"
#include "Rsa.h"

#include <algorithm>

const tokenkit::Certificate*
TokenCertificateSigner::findMatch(const std::vector<tokenkit::Certificate>& certificates,
                                  const QString& chainHex) {
    // The row's hex is read back once, and must be exactly what the listing wrote (lower-case
    // digits, two a byte); the certificates are then compared by their DER.
    const QByteArray hex = chainHex.toLatin1();
    const QByteArray der = QByteArray::fromHex(hex);
    if (der.isEmpty() || der.toHex() != hex) {
        return nullptr;
    }
    for (const tokenkit::Certificate& certificate : certificates) {
        const std::vector<unsigned char>& candidate = certificate.der();
        if (candidate.size() == static_cast<size_t>(der.size()) &&
            std::equal(candidate.begin(), candidate.end(),
                       reinterpret_cast<const unsigned char*>(der.constData()))) {
            return &certificate;
        }
    }
    return nullptr;
}

HashSigningAttempt::DigestSigner
TokenCertificateSigner::signerFor(const tokenkit::Certificate& certificate) {
    return [&certificate](const QByteArray& digest, QString& error) -> std::optional<QByteArray> {
        tokenkit::Rsa rsa;
        if (!rsa.setX509Cert(certificate, true)) {
            error = QString::fromStdString(rsa.lastErrorText());
            return std::nullopt;
        }
        std::optional<std::vector<unsigned char>> signature;
        try {
            signature =
                rsa.signHash(std::vector<unsigned char>(digest.cbegin(), digest.cend()), "sha256");
        } catch (const std::exception& failure) {
            // This runs on the GUI thread: whatever the module provokes must not end the program.
            error = QStringLiteral("The token module failed unexpectedly (%1).")
                        .arg(QString::fromUtf8(failure.what()));
            return std::nullopt;
        }
        if (!signature) {
            error = QString::fromStdString(rsa.lastErrorText());
            return std::nullopt;
        }
        return QByteArray(reinterpret_cast<const char*>(signature->data()),
                          static_cast<qsizetype>(signature->size()));
    };
}
