/*
 * Opens the module once, at construction, and records why in m_errorText when that or a later
 * symbol lookup fails; each missing symbol overwrites the text.
 */
#include "LoadableModule.h"

#include <QFile>

#include <dlfcn.h>

LoadableModule::LoadableModule(const QString& path, const QString& name)
    : m_path(path)
    , m_name(name) {
    // RTLD_NOW resolves every symbol here, so an incomplete module fails at load. RTLD_NODELETE
    // keeps the code mapped after dlclose.
    m_handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        const char* reason = ::dlerror();
        m_errorText = QStringLiteral("the %1 cannot be loaded: %2")
                          .arg(name, QString::fromLocal8Bit(reason ? reason : "unknown reason"));
    }
}

LoadableModule::~LoadableModule() {
    if (m_handle) {
        ::dlclose(m_handle);
    }
}

void* LoadableModule::lookUp(const char* symbol) {
    if (!m_handle) {
        return nullptr;
    }
    void* address = ::dlsym(m_handle, symbol);
    if (!address) {
        m_errorText =
            QStringLiteral("%1 is not the %2 (no %3)").arg(m_path, m_name, QLatin1String(symbol));
    }
    return address;
}
