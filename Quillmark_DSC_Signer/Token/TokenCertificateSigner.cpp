#include "TokenCertificateSigner.h"

#include "Certificate.h"
#include "Rsa.h"
#include "StrictBase64.h"

const tokenkit::Certificate*
TokenCertificateSigner::findMatch(const std::vector<tokenkit::Certificate>& certificates,
                                  const QString& chainHex) {
    for (const tokenkit::Certificate& certificate : certificates) {
        // The row carries the DER in hex as the listing wrote it from the encoded form; the
        // same road back keeps the two in step.
        QByteArray encoded = QByteArray::fromStdString(certificate.getEncoded());
        encoded.replace("\r\n", "");
        if (encoded.isEmpty()) {
            continue;
        }
        const std::optional<QByteArray> der = decodeStrictBase64(encoded);
        if (!der) {
            continue;
        }
        if (QString::fromLatin1(der->toHex()) == chainHex) {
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
