#pragma once

#include <qpdf/QPDF.hh>

#include <string>

namespace tokenkit {

// The standard security handler of a document that opened without a password: what an
// incremental update adds to it must be encrypted with the document's own key, each string and
// stream with the key of the object that holds it (RC4, AES-128 or AES-256, as the document's
// crypt filters say). For a document without encryption every call hands the data back as is.
class PdfEncryption {
public:
    // Throws SigningError when the document uses a method this handler cannot write.
    explicit PdfEncryption(QPDF& pdf);

    bool active() const { return m_active; }

    std::string encryptString(const std::string& plain, QPDFObjGen owner) const;
    std::string encryptStream(const std::string& plain, QPDFObjGen owner) const;

private:
    std::string encrypt(const std::string& plain, QPDFObjGen owner,
                        QPDF::encryption_method_e method) const;

    bool m_active = false;
    int m_v = 0;
    int m_r = 0;
    std::string m_key;
    QPDF::encryption_method_e m_stringMethod = QPDF::e_none;
    QPDF::encryption_method_e m_streamMethod = QPDF::e_none;
};

} // namespace tokenkit
