/*
 * Holds the two helpers every harness shares: check turns a broken property into an abort, and
 * startApplication makes one application object per process and fixes the names and the bundle
 * path.
 */
#include "FuzzHarness.h"

#include "Bundle.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace qmfuzz {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::fflush(stderr);
        std::abort();
    }
}

void startApplication() {
    if (!QCoreApplication::instance()) {
        // Static, because QCoreApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "qmfuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkFuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("QuillmarkFuzz"));
    Bundle::setMainBundlePath(QStringLiteral(QM_FUZZ_BUNDLE_DIR));
}

} // namespace qmfuzz
