#include "Pkcs11Session.h"

namespace tokenkit::detail {

Pkcs11Session::Pkcs11Session(std::shared_ptr<Pkcs11Module> module, CK_SESSION_HANDLE handle)
    : m_module(std::move(module))
    , m_handle(handle) {}

Pkcs11Session::~Pkcs11Session() {
    if (m_open)
        m_module->functions()->C_CloseSession(m_handle);
}

bool Pkcs11Session::close(Pkcs11CallLog& log) {
    if (!m_open)
        return true;
    m_open = false;
    return log.check("C_CloseSession", m_module->functions()->C_CloseSession(m_handle));
}

} // namespace tokenkit::detail
