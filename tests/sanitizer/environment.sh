# Sourced by scripts/test --sanitize and scripts/fuzz: how the sanitizer runtimes report.
# A report stops the program that made it (the test or the fuzz run fails); reports from
# third-party code that we cannot fix are suppressed, each with its reason, in the files here.
sanitizer_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# fast_unwind_on_malloc=0: the PKCS#11 modules and Qt plug-ins are loaded with dlopen and built
# without frame pointers; the slow unwinder still finds their frames, so the suppressions
# that name them match.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$sanitizer_dir/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$sanitizer_dir/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
