#include "PdfSigningModule.h"

#include "Bundle.h"

#include <QFile>

#include <dlfcn.h>

QString PdfSigningModule::defaultPath() {
    return Bundle::main().contentsPath() + QStringLiteral("/Frameworks/QuillmarkPdfSigning.so");
}

PdfSigningModule& PdfSigningModule::shared() {
    static PdfSigningModule module(defaultPath());
    return module;
}

PdfSigningModule::PdfSigningModule(const QString& path) {
    // Its own symbols stay its own: the program has copies of the kit's code too.
    m_handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = ::dlerror();
        m_errorText = QStringLiteral("the PDF signing module cannot be loaded: %1")
                          .arg(QString::fromLocal8Bit(reason ? reason : "unknown reason"));
        return;
    }
    m_signPdf =
        reinterpret_cast<QuillmarkSignPdfFunction>(::dlsym(m_handle, quillmarkSignPdfSymbol));
    if (!m_signPdf) {
        m_errorText = QStringLiteral("%1 is not the PDF signing module (no %2)")
                          .arg(path, QLatin1String(quillmarkSignPdfSymbol));
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

PdfSigningModule::~PdfSigningModule() {
    if (m_handle) {
        ::dlclose(m_handle);
    }
}
