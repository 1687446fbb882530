/*
 * Pdf keeps a checked file path and a signing certificate, then signPdf passes both to PdfSigner
 * with the token's RSA key as its signing callback. loadFile and setSigningCert must both succeed
 * first. Every call rewrites the last-error text, which starts with the method's name and ends in
 * the outcome.
 */
#include "Pdf.h"

#include "CertVault.h"
#include "PdfSigner.h"
#include "Rsa.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tokenkit {

bool Pdf::loadFile(const std::string& path) {
    // Cleared first so that a failed load leaves no earlier file to sign.
    m_path.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        m_lastError = "loadFile: \"" + path + "\" cannot be opened: " + std::strerror(errno);
        return false;
    }
    // The header may follow a little leading garbage, as readers allow.
    char head[1024] = {};
    // One byte short of the buffer keeps head zero-terminated; gcount gives how much of a shorter
    // file was read.
    file.read(head, sizeof head - 1);
    if (std::string(head, size_t(file.gcount())).find("%PDF-") == std::string::npos) {
        m_lastError = "loadFile: \"" + path + "\" is not a PDF file";
        return false;
    }
    m_path = path;
    m_lastError = "loadFile: ok";
    return true;
}

bool Pdf::setSigningCert(const Certificate& certificate) {
    if (certificate.der().empty()) {
        m_lastError = "setSigningCert: the certificate object holds no certificate";
        return false;
    }
    m_certificate = certificate;
    m_lastError = "setSigningCert: ok";
    return true;
}

bool Pdf::signPdf(const JsonObject& options, const std::string& outFilePath) {
    m_lastError = "signPdf: ";
    if (m_path.empty()) {
        m_lastError += "no PDF file is loaded";
        return false;
    }
    if (!m_certificate) {
        m_lastError += "no signing certificate is set";
        return false;
    }
    const Certificate certificate = *m_certificate;
    // Chain candidates: the token's companion certificates first, then any from the certificate's
    // vault.
    std::vector<Bytes> candidates = certificate.companionCertificates();
    if (const CertVault* vault = certificate.certVault())
        candidates.insert(candidates.end(), vault->certificates().begin(),
                          vault->certificates().end());

    std::vector<std::string> notes;
    try {
        Rsa rsa;
        // The key is bound before the signer is built, so a token that cannot use the key fails
        // before sign writes anything.
        if (!rsa.setX509Cert(certificate, true))
            throw SigningError("The certificate's private key cannot be used: " +
                               rsa.lastErrorText());
        PdfSigner signer(PdfSigningOptions::fromJson(options.json()), certificate.der(),
                         std::move(candidates), [&rsa](const Bytes& digest) {
                             std::optional<Bytes> signature = rsa.signHash(digest, "sha256");
                             if (!signature)
                                 throw SigningError("The token refused to sign: " +
                                                    rsa.lastErrorText());
                             return *signature;
                         });
        try {
            signer.sign(m_path, outFilePath);
        } catch (...) {
            notes = signer.notes();
            throw;
        }
        notes = signer.notes();
    } catch (const std::exception& error) {
        m_lastError += error.what();
        // Each note follows the message on its own indented line.
        for (const std::string& note : notes)
            m_lastError += "\n  " + note;
        return false;
    }
    m_lastError += "ok, written to " + outFilePath;
    for (const std::string& note : notes)
        m_lastError += "\n  " + note;
    return true;
}

} // namespace tokenkit
