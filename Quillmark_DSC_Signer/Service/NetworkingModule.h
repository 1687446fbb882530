#pragma once

#include "LoadableModule.h"
#include "Networking.h"

#include <QString>

// The networking module, loaded on first use.
class NetworkingModule {
public:
    // The module's place in the main bundle: Contents/Frameworks/QuillmarkNetworking.so.
    static QString defaultPath();

    // The process's module, loaded from defaultPath() on first use.
    static NetworkingModule& shared();

    explicit NetworkingModule(const QString& path);

    // The module's Networking, or nullptr when the module is missing or not ours (errorText
    // says which).
    Networking* networking() const { return m_networking; }
    const QString& errorText() const { return m_module.errorText(); }

private:
    LoadableModule m_module;
    Networking* m_networking = nullptr;
};
