#pragma once

#include <cstddef>
#include <cstdint>

// The harnesses: one per input that reaches the program from outside. Each feeds one input to
// the code that reads it and checks what must hold for every input. The libFuzzer programs
// (FuzzerMain.cpp) and the replay test (tst_FuzzReplay.cpp) call the same entries.
namespace qmfuzz {

struct Harness {
    // The folder of its seeds under fuzz/corpus/ and of its crash inputs under
    // fuzz/regressions/.
    const char* name;
    // Runs once per process before the first input.
    void (*setUp)();
    // Takes one input. An input that breaks a property aborts through check().
    void (*run)(const std::uint8_t* data, std::size_t size);
};

const Harness& deepLinkHarness();
const Harness& serviceReplyHarness();
const Harness& moduleListHarness();
const Harness& pdfInputHarness();
const Harness& updateJsonHarness();
const Harness& codesignSealHarness();
const Harness& tokenCertificateHarness();

// Aborts with what on standard error when condition is false: the fuzzer keeps the input as a
// crash, and the replay test fails on it.
void check(bool condition, const char* what);

// What every harness needs first: an application object when none exists yet, the build's
// bundle as the main bundle (configuration and texts), settings of the fuzz run's own.
void startApplication();

} // namespace qmfuzz
