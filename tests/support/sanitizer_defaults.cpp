// The sanitizer settings of the test programs, built into them: CTest gives
// discovered GoogleTest cases only the first entry of an environment list,
// so the programs carry their own defaults. UA_TEST_ENV still sets the same
// options for every other test, and a caller's *SAN_OPTIONS override these.
extern "C" {
const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0:strict_string_checks=1";
}
const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}
const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}
}
