/*
 * Keeps a session's handle and lifetime. renew() swaps in a new handle opened on the same slot
 * with the same flags, and close() marks the session shut once, gives back its share of the slot's
 * login and closes the handle. Both hold the module's exclusiveCalls() around their module calls.
 */
#include "Pkcs11Session.h"

namespace tokenkit::detail {

Pkcs11Session::Pkcs11Session(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot, CK_FLAGS flags,
                             CK_SESSION_HANDLE handle)
    : m_module(std::move(module))
    , m_slot(slot)
    , m_flags(flags)
    , m_handle(handle) {}

Pkcs11Session::~Pkcs11Session() {
    // The destructor closes with a throwaway log, so the handle is closed even if no owner called
    // close(). After an earlier close() this does nothing and returns true.
    Pkcs11CallLog ignored;
    close(ignored);
}

bool Pkcs11Session::renew(Pkcs11CallLog& log) {
    if (!m_open)
        return false;
    const auto calls = m_module->exclusiveCalls();
    CK_SESSION_HANDLE fresh = CK_INVALID_HANDLE;
    // If C_OpenSession fails, m_handle keeps the old handle, which stays open and usable.
    if (!log.check("C_OpenSession",
                   functions()->C_OpenSession(m_slot, m_flags, nullptr, nullptr, &fresh)))
        return false;
    const CK_SESSION_HANDLE old = m_handle;
    m_handle = fresh;
    return log.check("C_CloseSession", functions()->C_CloseSession(old));
}

bool Pkcs11Session::close(Pkcs11CallLog& log) {
    if (!m_open)
        return true;
    m_open = false;
    // Closing is not logging out: the login stays with the program's other sessions.
    if (m_usesLogin) {
        m_module->dropLogin(m_slot);
        m_usesLogin = false;
    }
    const auto calls = m_module->exclusiveCalls();
    return log.check("C_CloseSession", functions()->C_CloseSession(m_handle));
}

} // namespace tokenkit::detail
