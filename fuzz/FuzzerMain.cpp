// The libFuzzer program of one harness; QM_FUZZ_HARNESS names its entry (see FuzzHarness.h).
#include "FuzzHarness.h"

#include <QLoggingCategory>
#include <QStandardPaths>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Millions of inputs: the program's diagnostics would drown the fuzzer's own report.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    // Settings go to a test folder of their own, never to the user's.
    QStandardPaths::setTestModeEnabled(true);
    qmfuzz::QM_FUZZ_HARNESS().setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qmfuzz::QM_FUZZ_HARNESS().run(data, size);
    return 0;
}
