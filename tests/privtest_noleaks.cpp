// Linked into the set-user-id test programs of a sanitizer build: a
// set-user-id process cannot be traced, so the leak checker, which traces
// the process at exit, would end every run with an error.  The environment
// cannot turn it off (it is ignored for such a process), so the program
// does.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
