#pragma once

#include "Certificate.h"
#include "JsonObject.h"
#include "Pkcs11CallLog.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tokenkit {

namespace detail {
class Pkcs11Module;
class Pkcs11Session;
} // namespace detail

// One PKCS#11 module, at most one session on it, and the certificates of the last listing.
// Every operation answers false on failure; lastErrorText() is the log of the last call, with
// each PKCS#11 function and its return value by name. Not thread-safe: use one thread at a time.
class Pkcs11 {
public:
    Pkcs11();
    ~Pkcs11();
    Pkcs11(const Pkcs11&) = delete;
    Pkcs11& operator=(const Pkcs11&) = delete;

    // A path other than the current one closes the session, drops the listing and unloads the
    // module it had; initialize() loads the new one.
    void setSharedLibPath(const std::string& path);
    const std::string& sharedLibPath() const { return m_path; }

    // Loads exactly the file set above and initialises it; true again when already done.
    bool initialize();
    // Module information ("manufacturerID", "libraryDescription", ...) and "slot", an array of
    // slots with "id", "description", "tokenPresent" and, where a token is in, "token" with its
    // information. With onlyTokensPresent only slots holding an initialised token are listed.
    bool discover(bool onlyTokensPresent, JsonObject& json);
    // Fails while this object already has a session open.
    bool openSession(unsigned long slotId, bool readWrite);
    // userType 1 is the normal user. The PIN is copied into a buffer wiped after the call and
    // never logged.
    bool login(int userType, std::string_view pin);
    // Drops the earlier list, then lists every X.509 certificate of the session's token and
    // marks those whose CKA_ID matches a private key (visible only when logged in). False,
    // with no list, when the module refuses or misbehaves on the way.
    bool findAllCerts();
    int numCerts() const { return static_cast<int>(m_certificates.size()); }
    bool getCert(int index, Certificate& certificate);
    bool logout();
    // Also drops the certificate list.
    bool closeSession();

    std::string lastErrorText() const { return m_log.text(); }
    // The return value of the last PKCS#11 call of the last operation (CKR_OK when it made
    // none): what tells a wrong PIN from a locked one or a token that is gone.
    unsigned long lastReturnValue() const { return m_log.lastReturnValue(); }

private:
    bool requireModule();
    bool requireSession();
    void unload();

    std::string m_path;
    std::shared_ptr<detail::Pkcs11Module> m_module;
    std::shared_ptr<detail::Pkcs11Session> m_session;
    std::vector<Certificate> m_certificates;
    detail::Pkcs11CallLog m_log;
};

} // namespace tokenkit
