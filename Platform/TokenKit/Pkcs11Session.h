#pragma once

#include "Pkcs11CallLog.h"
#include "Pkcs11Module.h"

#include <memory>

namespace tokenkit::detail {

// An open session on a module, shared by the kit object that opened it and the certificates it
// listed (they sign through it). Closed by close() or when the last owner goes. The callers
// hold the module's exclusiveCalls() around each use.
class Pkcs11Session {
public:
    Pkcs11Session(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot, CK_FLAGS flags,
                  CK_SESSION_HANDLE handle);
    ~Pkcs11Session();
    Pkcs11Session(const Pkcs11Session&) = delete;
    Pkcs11Session& operator=(const Pkcs11Session&) = delete;

    bool isOpen() const { return m_open; }
    CK_SESSION_HANDLE handle() const { return m_handle; }
    CK_SLOT_ID slot() const { return m_slot; }
    const Pkcs11Module& module() const { return *m_module; }
    Pkcs11Module& module() { return *m_module; }
    CK_FUNCTION_LIST* functions() const { return m_module->functions(); }

    // Whether this session counts among the users of its token's login (Pkcs11Module).
    bool usesLogin() const { return m_usesLogin; }
    void setUsesLogin(bool uses) { m_usesLogin = uses; }

    // Swaps the module's session for a new one on the same slot, opened before the old one
    // closes so that the token's login stays. The way to end an operation that the module
    // keeps active (a C_Sign answered CKR_BUFFER_TOO_SMALL) when it will not finish it.
    bool renew(Pkcs11CallLog& log);

    bool close(Pkcs11CallLog& log);

private:
    std::shared_ptr<Pkcs11Module> m_module;
    CK_SLOT_ID m_slot;
    CK_FLAGS m_flags;
    CK_SESSION_HANDLE m_handle;
    bool m_open = true;
    bool m_usesLogin = false;
};

} // namespace tokenkit::detail
