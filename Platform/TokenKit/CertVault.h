#pragma once

#include <string>
#include <vector>

namespace tokenkit {

// Extra certificates a signing certificate may draw on when its chain is built (made empty;
// certificates are added as DER).
class CertVault {
public:
    bool addCertificateDer(const std::vector<unsigned char>& der);
    const std::vector<std::vector<unsigned char>>& certificates() const { return m_certificates; }
    std::string lastErrorText() const { return m_lastError; }

private:
    std::vector<std::vector<unsigned char>> m_certificates;
    std::string m_lastError;
};

} // namespace tokenkit
