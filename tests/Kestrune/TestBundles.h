#pragma once

#include <QString>

namespace qmtest {
struct PkiIdentity;
class TestPki;
} // namespace qmtest

// Application bundles for the updater's tests, sealed with the built codesign tool.
namespace TestBundles {

// The codesign tool the build lays into Kestrune.bundle.
QString codesignTool();

// Writes an application bundle: Info.plist, an executable shell script at
// Contents/<executable> (relative to Contents) that runs script, and a resource file holding
// version. Returns false when a file cannot be written.
bool makeApp(const QString& path, const QString& version,
             const QString& executable = QStringLiteral("MacOS/Quillmark DSC Signer"),
             const QString& script = QStringLiteral("exit 0"));

// Seals path with identity (its chain from pki goes along). Returns the tool's complaint, or an
// empty text on success.
QString sign(const QString& path, const qmtest::PkiIdentity& identity, const qmtest::TestPki& pki);

// Points the plug-in's configuration at the built tool and the given trust store.
void useCodesign(const QString& trustStore, const QString& tool = codesignTool());

// Runs the tool on path with CODESIGN_TRUST_STORE=trustStore (none when empty) and returns its
// exit code; standard error goes to report.
int runCodesign(const QStringList& arguments, const QString& trustStore, QString* report);

} // namespace TestBundles
