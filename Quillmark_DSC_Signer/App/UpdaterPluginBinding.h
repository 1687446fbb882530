#pragma once

#include <QString>

#include <iosfwd>

class KestruneProtocol;

// The application's side of the updater plug-in: "Kestrune.bundle" in the built-in plug-ins
// folder, whose principal class "Kestrune::Kestrune" must implement KestruneProtocol.
namespace UpdaterPluginBinding {

// Loads the plug-in bundle from plugInsPath and makes its one instance. A missing folder or
// bundle gives nothing silently; a bundle that does not load prints the loader's error, and a
// class that is missing or lacks the interface prints "KestruneProtocol error", each as one
// line on out. The instance lives until the process ends.
KestruneProtocol* loadUpdaterPlugin(const QString& plugInsPath, std::ostream& out);

// The process's plug-in, loaded from the main bundle on first use and never again.
KestruneProtocol* updaterPlugin();

} // namespace UpdaterPluginBinding
