#include "NetworkingModule.h"

#include "Bundle.h"

QString NetworkingModule::defaultPath() {
    return Bundle::main().contentsPath() + QStringLiteral("/Frameworks/QuillmarkNetworking.so");
}

NetworkingModule& NetworkingModule::shared() {
    static NetworkingModule module(defaultPath());
    return module;
}

NetworkingModule::NetworkingModule(const QString& path)
    : m_module(path) {
    if (!m_module.isLoaded()) {
        m_errorText =
            QStringLiteral("the networking module cannot be loaded: %1").arg(m_module.loadError());
        return;
    }
    const auto entry =
        reinterpret_cast<QuillmarkNetworkingFunction>(m_module.symbol(quillmarkNetworkingSymbol));
    if (!entry) {
        m_errorText = QStringLiteral("%1 is not the networking module (no %2)")
                          .arg(path, QLatin1String(quillmarkNetworkingSymbol));
        return;
    }
    m_networking = entry();
}
