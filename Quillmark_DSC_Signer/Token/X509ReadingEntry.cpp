/*
 * Exports the module's process-lifetime certificate reader under a C name.
 */
#include "X509ReadingEntry.h"

#include "X509Reading.h"

extern "C" __attribute__((visibility("default"))) const tokenkit::detail::X509Reader*
quillmarkX509Reader() {
    return &tokenkit::detail::x509Reader();
}
