#pragma once

#include <QString>

// One of the bundle's own shared objects (its Frameworks folder), opened with dlopen. Its symbols
// stay its own (RTLD_LOCAL): the program has copies of some of the same code. Once loaded it is
// never unloaded, even when this object goes: the libraries it brings (Qt Network, say) hook
// into the application (exit routines, connections to its objects), and those hooks must not
// outlive their code.
class LoadableModule {
public:
    explicit LoadableModule(const QString& path);
    ~LoadableModule();
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    // The loader's reason when the module could not be loaded.
    const QString& loadError() const { return m_loadError; }

    // The address of the module's symbol name, or nullptr.
    void* symbol(const char* name) const;

private:
    void* m_handle = nullptr;
    QString m_loadError;
};
