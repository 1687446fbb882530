#include "USBSigningManager.h"

#include "HexEncodedString.h"
#include "StrictBase64.h"
#include "X509ReadingModule.h"

#include <algorithm>
#include <climits>

namespace {
constexpr int kNormalUser = 1; // CKU_USER
constexpr int kDigitalSignature = 0x80;
} // namespace

USBSigningManager::USBSigningManager() = default;
USBSigningManager::~USBSigningManager() = default;

void USBSigningManager::cleanUp() {
    m_pkcs11.logout();
    m_pkcs11.closeSession();
}

void USBSigningManager::fail(PKCS11ValidationError::Kind kind) {
    const std::string failedStep = m_pkcs11.lastErrorText();
    cleanUp();
    switch (kind) {
    case PKCS11ValidationError::Kind::tokenFailedWithError:
        throw PKCS11ValidationError::tokenFailedWithError(failedStep);
    case PKCS11ValidationError::Kind::noOccupiedSlots:
        throw PKCS11ValidationError::noOccupiedSlots();
    case PKCS11ValidationError::Kind::invalidPin:
        throw PKCS11ValidationError::invalidPin();
    case PKCS11ValidationError::Kind::pdfSignFailed:
        throw PKCS11ValidationError::pdfSignFailed();
    case PKCS11ValidationError::Kind::invalidCertificate:
        throw PKCS11ValidationError::invalidCertificate();
    case PKCS11ValidationError::Kind::invalidInputData:
        throw PKCS11ValidationError::invalidInputData();
    }
    throw PKCS11ValidationError::tokenFailedWithError(failedStep);
}

tokenkit::JsonObject USBSigningManager::discoverOrThrow() {
    tokenkit::JsonObject json;
    if (!m_pkcs11.discover(true, json))
        fail(PKCS11ValidationError::Kind::tokenFailedWithError);
    return json;
}

std::pair<QString, QString> USBSigningManager::moduleInfo(const QString& path) {
    m_pkcs11.setSharedLibPath(path.toStdString());
    if (!m_pkcs11.initialize())
        fail(PKCS11ValidationError::Kind::tokenFailedWithError);
    const tokenkit::JsonObject json = discoverOrThrow();
    return {QString::fromStdString(json.stringOf("manufacturerID").value_or("")),
            QString::fromStdString(json.stringOf("libraryDescription").value_or(""))};
}

std::pair<bool, bool> USBSigningManager::checkToken(const QString& path) {
    m_pkcs11.setSharedLibPath(path.toStdString());
    if (!m_pkcs11.initialize())
        fail(PKCS11ValidationError::Kind::noOccupiedSlots);
    const tokenkit::JsonObject json = discoverOrThrow();
    if (json.sizeOfArray("slot") < 1)
        fail(PKCS11ValidationError::Kind::noOccupiedSlots);
    return {true, m_pkcs11.numCerts() >= 1};
}

QList<USBSigningManager::CertificateItem>
USBSigningManager::loginAndListCertificates(const QString& path, std::string_view pin) {
    m_pkcs11.setSharedLibPath(path.toStdString());
    if (m_pkcs11.numCerts() <= 0) {
        if (!m_pkcs11.initialize())
            fail(PKCS11ValidationError::Kind::tokenFailedWithError);
        const tokenkit::JsonObject json = discoverOrThrow();
        const std::optional<long long> slotId = json.intOf("slot[0].id");
        if (json.sizeOfArray("slot") < 1 || !slotId)
            fail(PKCS11ValidationError::Kind::noOccupiedSlots);
        if (!m_pkcs11.openSession(static_cast<unsigned long>(*slotId), true))
            fail(PKCS11ValidationError::Kind::tokenFailedWithError);
        if (!m_pkcs11.login(kNormalUser, pin))
            fail(PKCS11ValidationError::Kind::invalidPin);
    }
    m_availableCertificates = findCertificates();
    QList<CertificateItem> items;
    items.reserve(static_cast<qsizetype>(m_availableCertificates.size()));
    for (const tokenkit::Certificate& certificate : m_availableCertificates)
        items.append(certificateItem(certificate));
    return items;
}

std::vector<tokenkit::Certificate> USBSigningManager::findCertificates() {
    // Certificates are read by the X.509 module; without it the token's certificates cannot be
    // told apart, which is an error, not an empty token.
    const X509ReadingModule& x509 = X509ReadingModule::shared();
    if (!x509.reader()) {
        cleanUp();
        throw PKCS11ValidationError::tokenFailedWithError(x509.errorText().toStdString());
    }
    m_pkcs11.findAllCerts();
    const int count = m_pkcs11.numCerts();
    m_allCertificates.clear();
    m_allCertificates.reserve(static_cast<size_t>(std::max(count, 0)));
    std::vector<tokenkit::Certificate> usable;
    for (int i = 0; i < count; ++i) {
        tokenkit::Certificate certificate;
        m_pkcs11.getCert(i, certificate);
        m_allCertificates.push_back(certificate);
        // Without a readable key usage the certificate is not ruled out; with one, its first
        // bit (digitalSignature) must be set.
        const std::optional<int> usage = certificate.intendedKeyUsage();
        const bool fitForSigning = !usage || *usage >= kDigitalSignature;
        if (certificate.hasPrivateKey() && fitForSigning)
            usable.push_back(certificate);
    }
    return usable;
}

USBSigningManager::CertificateItem
USBSigningManager::certificateItem(const tokenkit::Certificate& certificate) {
    QByteArray encoded = QByteArray::fromStdString(certificate.getEncoded());
    encoded.replace("\r\n", "");
    const std::optional<QByteArray> der = decodeStrictBase64(std::move(encoded));
    return CertificateItem{
        {QStringLiteral("name"), QString::fromStdString(certificate.subjectCN())},
        {QStringLiteral("detail"), QString::fromStdString(certificate.issuerCN())},
        {QStringLiteral("chainHexString"), der ? hexEncodedString(*der) : QString()},
    };
}
