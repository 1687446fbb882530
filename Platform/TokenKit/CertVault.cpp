/*
 * Accepts bytes into the vault only when they decode, whole, as one DER certificate; identical
 * bytes are stored once.
 */
#include "CertVault.h"

#include "OpenSslSupport.h"

#include <algorithm>

namespace tokenkit {

bool CertVault::addCertificateDer(const std::vector<unsigned char>& der) {
    m_lastError.clear();
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    // d2i_X509 stops after one certificate, so leftover bytes after it mean a refusal.
    if (!cert || p != der.data() + der.size()) {
        m_lastError = "addCertificateDer: not a DER certificate " + takeOpenSslErrors();
        return false;
    }
    if (std::find(m_certificates.begin(), m_certificates.end(), der) == m_certificates.end())
        m_certificates.push_back(der);
    return true;
}

} // namespace tokenkit
