/*
 * Loads the networking shared library from the main bundle's Frameworks folder. It gets the
 * library's Networking object by calling its exported entry function. shared() builds the module
 * once per process.
 */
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
    : m_module(path, QStringLiteral("networking module")) {
    // When the entry symbol is not found, m_networking stays null and errorText tells why.
    if (const auto entry = m_module.entry<QuillmarkNetworkingFunction>(quillmarkNetworkingSymbol)) {
        m_networking = entry();
    }
}
