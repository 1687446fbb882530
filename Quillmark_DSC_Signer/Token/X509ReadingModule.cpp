#include "X509ReadingModule.h"

#include "Bundle.h"
#include "X509ReadingEntry.h"

#include <stdexcept>

QString X509ReadingModule::defaultPath() {
    return Bundle::main().contentsPath() + QStringLiteral("/Frameworks/QuillmarkX509.so");
}

X509ReadingModule& X509ReadingModule::shared() {
    static X509ReadingModule module(defaultPath());
    return module;
}

X509ReadingModule::X509ReadingModule(const QString& path)
    : m_module(path, QStringLiteral("X.509 reading module")) {
    if (const auto entry = m_module.entry<QuillmarkX509ReaderFunction>(quillmarkX509ReaderSymbol)) {
        m_reader = entry();
    }
}

namespace tokenkit::detail {

// The kit's reader, for the program: the module's. Callers that read certificates check the
// module first (USBSigningManager), so this throws only for a caller that did not.
const X509Reader& x509Reader() {
    const X509ReadingModule& module = X509ReadingModule::shared();
    if (!module.reader()) {
        throw std::runtime_error(module.errorText().toStdString());
    }
    return *module.reader();
}

} // namespace tokenkit::detail
