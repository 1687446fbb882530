#include "USBSigningManager.h"

#include "HexEncodedString.h"

#include <QThreadPool>

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <climits>

Q_LOGGING_CATEGORY(lcToken, "com.quillmark.dscsigner.token", QtInfoMsg)

namespace {

constexpr int kNormalUser = 1; // CKU_USER
constexpr int kDigitalSignature = 0x80;

// Told instead of "Invalid PIN": a user who hears that the right PIN is wrong tries others, and
// a token counts every wrong try until it locks.
constexpr const char* kPinLocked =
    "The token's PIN is locked after too many wrong entries. Have it unlocked (with the "
    "token maker's tool or by its issuer) before signing with it.";
constexpr const char* kTokenGone =
    "The USB token was removed or stopped answering. Insert it and try again.";

bool tokenGone(CK_RV rv) {
    switch (rv) {
    case CKR_DEVICE_REMOVED:
    case CKR_DEVICE_ERROR:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
        return true;
    default:
        return false;
    }
}
} // namespace

USBSigningManager::USBSigningManager() = default;
USBSigningManager::~USBSigningManager() = default;

QThreadPool& USBSigningManager::threadPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        // A module that never returns keeps its thread for good; one per core (two on a small
        // machine) would soon leave none for the next screen.
        made->setMaxThreadCount(std::max(made->maxThreadCount(), 8));
        return made;
    }();
    return *pool;
}

void USBSigningManager::release(std::shared_ptr<USBSigningManager> manager) {
    if (!manager) {
        return;
    }
    // Boxed, so that no copy of the reference can stay behind on this thread.
    auto* box = new std::shared_ptr<USBSigningManager>(std::move(manager));
    threadPool().start([box] { delete box; });
}

void USBSigningManager::endSession() {
    const std::lock_guard turn(m_turn);
    cleanUp();
}

template <typename Operation> auto USBSigningManager::exclusively(Operation&& operation) {
    const std::lock_guard turn(m_turn);
    try {
        return operation();
    } catch (const PKCS11ValidationError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string failedStep = m_pkcs11.lastErrorText();
        cleanUp();
        qCWarning(lcToken).noquote() << "The token module failed:" << error.what() << "after"
                                     << QString::fromStdString(failedStep).simplified();
        throw PKCS11ValidationError::tokenFailedWithError(
            std::string("The token module failed unexpectedly (") + error.what() + ").\n" +
            failedStep);
    }
}

void USBSigningManager::cleanUp() {
    m_pkcs11.logout();
    m_pkcs11.closeSession();
    // The certificates sign through the session just closed; a listing that failed half-way
    // must not leave the one before it standing either.
    m_availableCertificates.clear();
    m_allCertificates.clear();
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

void USBSigningManager::failLogin() {
    const CK_RV rv = m_pkcs11.lastReturnValue();
    const std::string failedStep = m_pkcs11.lastErrorText();
    cleanUp();
    // The kit's log names the call and its answer, never the PIN.
    qCWarning(lcToken).noquote() << "Token login failed:"
                                 << QString::fromStdString(failedStep).simplified();
    switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        throw PKCS11ValidationError::invalidPin();
    case CKR_PIN_LOCKED:
        throw PKCS11ValidationError::tokenFailedWithError(kPinLocked);
    default:
        if (tokenGone(rv))
            throw PKCS11ValidationError::tokenFailedWithError(kTokenGone);
        throw PKCS11ValidationError::tokenFailedWithError(failedStep);
    }
}

std::pair<QString, QString> USBSigningManager::moduleInfo(const QString& path) {
    return exclusively([&] {
        m_pkcs11.setSharedLibPath(path.toStdString());
        if (!m_pkcs11.initialize())
            fail(PKCS11ValidationError::Kind::tokenFailedWithError);
        const tokenkit::JsonObject json = discoverOrThrow();
        return std::pair{QString::fromStdString(json.stringOf("manufacturerID").value_or("")),
                         QString::fromStdString(json.stringOf("libraryDescription").value_or(""))};
    });
}

std::pair<bool, bool> USBSigningManager::checkToken(const QString& path) {
    return exclusively([&] {
        m_pkcs11.setSharedLibPath(path.toStdString());
        if (!m_pkcs11.initialize())
            fail(PKCS11ValidationError::Kind::noOccupiedSlots);
        const tokenkit::JsonObject json = discoverOrThrow();
        if (json.sizeOfArray("slot") < 1)
            fail(PKCS11ValidationError::Kind::noOccupiedSlots);
        return std::pair{true, m_pkcs11.numCerts() >= 1};
    });
}

QList<USBSigningManager::CertificateItem>
USBSigningManager::loginAndListCertificates(const QString& path, std::string_view pin) {
    return exclusively([&] {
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
                failLogin();
        }
        m_availableCertificates = listCertificates();
        QList<CertificateItem> items;
        items.reserve(static_cast<qsizetype>(m_availableCertificates.size()));
        for (const tokenkit::Certificate& certificate : m_availableCertificates)
            items.append(certificateItem(certificate));
        return items;
    });
}

std::vector<tokenkit::Certificate> USBSigningManager::findCertificates() {
    return exclusively([&] { return listCertificates(); });
}

std::vector<tokenkit::Certificate> USBSigningManager::listCertificates() {
    // A listing the kit could not finish is a token error too: shown as an empty list it would
    // tell the user that the token holds no certificate.
    if (!m_pkcs11.findAllCerts())
        fail(PKCS11ValidationError::Kind::tokenFailedWithError);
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
    // The encoded form is the DER in base64; its hex is written from the DER straight away
    // rather than through the base64 text and back.
    const std::vector<unsigned char>& der = certificate.der();
    return CertificateItem{
        {QStringLiteral("name"), QString::fromStdString(certificate.subjectCN())},
        {QStringLiteral("detail"), QString::fromStdString(certificate.issuerCN())},
        {QStringLiteral("chainHexString"),
         hexEncodedString(QByteArray::fromRawData(reinterpret_cast<const char*>(der.data()),
                                                  static_cast<qsizetype>(der.size())))},
    };
}
