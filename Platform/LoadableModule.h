#pragma once

#include <QString>

// One of the bundle's own shared objects (its Frameworks folder), opened with dlopen, and its
// one entry function. Its symbols stay its own (RTLD_LOCAL): the program has copies of some of
// the same code. Once loaded it is never unloaded, even when this object goes: the libraries it
// brings (Qt Network, say) hook into the application (exit routines, connections to its
// objects), and those hooks must not outlive their code.
class LoadableModule {
public:
    // name is how errors call the module, e.g. "PDF signing module".
    LoadableModule(const QString& path, const QString& name);
    ~LoadableModule();
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;

    // The module's function symbol, or nullptr when the module could not be loaded or has no
    // such symbol; errorText() then says which.
    template <typename Function> Function entry(const char* symbol) {
        return reinterpret_cast<Function>(lookUp(symbol));
    }

    // "the <name> cannot be loaded: <reason>" or "<path> is not the <name> (no <symbol>)";
    // empty while nothing failed.
    const QString& errorText() const { return m_errorText; }

private:
    void* lookUp(const char* symbol);

    QString m_path;
    QString m_name;
    void* m_handle = nullptr;
    QString m_errorText;
};
