#pragma once

#include "PKCS11ValidationError.h"

#include "Certificate.h"
#include "Pkcs11.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>

#include <string_view>
#include <utility>
#include <vector>

class QThreadPool;

// The token manager's warnings: a module that failed, a refused login (never the PIN).
Q_DECLARE_LOGGING_CATEGORY(lcToken)

// The application's one gateway to the PKCS#11 module and the USB token: reads a module's own
// information, checks for a token, logs in and lists the usable signing certificates. Every
// failing kit step logs out and closes the session, then throws PKCS11ValidationError.
//
// The module is outside input: whatever it does, the operations end in PKCS11ValidationError
// and nothing else (the kit bounds every size and count it reports; anything the kit still
// throws is turned into a token error here).
//
// The operations block on the token: call them off the GUI thread, on threadPool(). Calls on
// one manager take turns, as they share one kit object. The kit object and the listed
// certificates are used afterwards on the GUI thread for signing and logout.
class USBSigningManager {
public:
    // "name" (subject CN), "detail" (issuer CN), "chainHexString" (DER in lower-case hex).
    using CertificateItem = QMap<QString, QString>;

    USBSigningManager();
    virtual ~USBSigningManager();
    USBSigningManager(const USBSigningManager&) = delete;
    USBSigningManager& operator=(const USBSigningManager&) = delete;

    // (manufacturer, library description); empty texts when the module gives none.
    virtual std::pair<QString, QString> moduleInfo(const QString& path);
    // (token present: always true when it returns, certificates already listed in the open
    // session).
    virtual std::pair<bool, bool> checkToken(const QString& path);
    // Opens a session on the first slot holding a token, logs in as the normal user and lists
    // the usable certificates. When an earlier listing in the still open session found
    // certificates, lists again without logging in and the PIN is not used. The PIN is never
    // kept; the caller wipes its own buffer.
    virtual QList<CertificateItem> loginAndListCertificates(const QString& path,
                                                            std::string_view pin);
    // A new listing: refills allCertificates and returns those with a private key whose key
    // usage allows digital signatures (or says nothing usable).
    virtual std::vector<tokenkit::Certificate> findCertificates();

    static CertificateItem certificateItem(const tokenkit::Certificate& certificate);

    // Logs out and closes the session, in its turn with the other operations.
    void endSession();

    // Where every call into a module runs: the operations above, signing, and the last
    // release of a manager. Never waited for without a bound as the program quits: a module
    // that hangs in a call must not keep the process alive once its window has closed.
    static QThreadPool& threadPool();
    // Lets go of a reference on threadPool(). The last one closes the session and may finalise
    // and unload the module (C_CloseSession, C_Finalize), which must not run on the window's
    // thread: a module that blocks there would freeze the window.
    static void release(std::shared_ptr<USBSigningManager> manager);

    tokenkit::Pkcs11& pkcs11() { return m_pkcs11; }
    const std::vector<tokenkit::Certificate>& availableCertificates() const {
        return m_availableCertificates;
    }
    const std::vector<tokenkit::Certificate>& allCertificates() const { return m_allCertificates; }

private:
    // Runs one operation in its turn, and turns anything but PKCS11ValidationError that
    // escapes it into tokenFailedWithError, after the clean-up.
    template <typename Operation> auto exclusively(Operation&& operation);
    // Logs out and closes the session, then throws. The kit's text is taken before the
    // clean-up so that it describes the step that failed, not the close.
    [[noreturn]] void fail(PKCS11ValidationError::Kind kind);
    // A refused C_Login: invalidPin only for a PIN the token judged wrong.
    [[noreturn]] void failLogin();
    void cleanUp();
    tokenkit::JsonObject discoverOrThrow();
    std::vector<tokenkit::Certificate> listCertificates();

    std::recursive_mutex m_turn;
    tokenkit::Pkcs11 m_pkcs11;
    std::vector<tokenkit::Certificate> m_availableCertificates;
    std::vector<tokenkit::Certificate> m_allCertificates;
};
