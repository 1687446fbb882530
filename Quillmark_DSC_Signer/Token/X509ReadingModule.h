#pragma once

#include "LoadableModule.h"
#include "X509Reading.h"

#include <QString>

// The X.509 reading module, loaded when the program first reads a certificate. The program
// builds on the kit without its reader (TokenKitBase); the kit's detail::x509Reader() is
// answered from here.
class X509ReadingModule {
public:
    // The module's place in the main bundle: Contents/Frameworks/QuillmarkX509.so.
    static QString defaultPath();

    // The process's module, loaded from defaultPath() on first use (from any thread).
    static X509ReadingModule& shared();

    explicit X509ReadingModule(const QString& path);

    // The module's reader, or nullptr when the module is missing or not ours (errorText says
    // which).
    const tokenkit::detail::X509Reader* reader() const { return m_reader; }
    const QString& errorText() const { return m_module.errorText(); }

private:
    LoadableModule m_module;
    const tokenkit::detail::X509Reader* m_reader = nullptr;
};
