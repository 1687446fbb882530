#include "UpdaterPluginBinding.h"

#include "Bundle.h"
#include "KestruneProtocol.h"

#include <QDir>
#include <QJsonObject>
#include <QPluginLoader>

#include <iostream>
#include <memory>
#include <vector>

namespace UpdaterPluginBinding {

namespace {
const QLatin1String principalClassName("Kestrune::Kestrune");
// The plug-in's metadata carries the class name without its namespace.
const QLatin1String metaDataClassName("Kestrune");
} // namespace

KestruneProtocol* loadUpdaterPlugin(const QString& plugInsPath, std::ostream& out) {
    if (plugInsPath.isEmpty() || !QDir(plugInsPath).exists()) {
        return nullptr;
    }
    const QString bundlePath = QDir(plugInsPath).filePath(QStringLiteral("Kestrune.bundle"));
    if (!QDir(bundlePath).exists()) {
        return nullptr;
    }

    // Loaders are kept until the process ends: the plug-in stays loaded for its whole life,
    // and the loaders are still freed at exit rather than left for leak checkers to report.
    static std::vector<std::unique_ptr<QPluginLoader>> keptLoaders;
    auto owned = std::make_unique<QPluginLoader>(Bundle(bundlePath).executablePath());
    QPluginLoader* loader = owned.get();
    if (!loader->load()) {
        out << loader->errorString().toStdString() << std::endl;
        return nullptr;
    }
    // Check what the metadata says before making an instance, so that a plug-in of another
    // kind or of another protocol version never runs its constructor here.
    const QJsonObject metaData = loader->metaData();
    KestruneProtocol* plugin = nullptr;
    if (metaData.value(QStringLiteral("className")).toString() == metaDataClassName &&
        metaData.value(QStringLiteral("IID")).toString() == QLatin1String(KestruneProtocol_iid)) {
        QObject* instance = loader->instance();
        if (instance && QLatin1String(instance->metaObject()->className()) == principalClassName) {
            plugin = qobject_cast<KestruneProtocol*>(instance);
        }
    }
    if (!plugin) {
        out << "KestruneProtocol error" << std::endl;
        loader->unload();
        return nullptr;
    }
    keptLoaders.push_back(std::move(owned));
    return plugin;
}

KestruneProtocol* updaterPlugin() {
    static KestruneProtocol* const plugin =
        loadUpdaterPlugin(Bundle::main().builtInPlugInsPath(), std::cout);
    return plugin;
}

} // namespace UpdaterPluginBinding
