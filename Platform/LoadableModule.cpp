#include "LoadableModule.h"

#include <QFile>

#include <dlfcn.h>

LoadableModule::LoadableModule(const QString& path) {
    m_handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        const char* reason = ::dlerror();
        m_loadError = QString::fromLocal8Bit(reason ? reason : "unknown reason");
    }
}

LoadableModule::~LoadableModule() {
    if (m_handle) {
        ::dlclose(m_handle);
    }
}

void* LoadableModule::symbol(const char* name) const {
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}
