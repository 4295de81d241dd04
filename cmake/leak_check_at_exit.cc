// Linked into the daemon of sanitized builds only, with -Wl,--wrap=_Exit: the
// daemon ends with _Exit, which skips LeakSanitizer's check at exit, so the check
// runs here first. A leak ends the process with LeakSanitizer's exit status.
#include <sanitizer/lsan_interface.h>

extern "C" [[noreturn]] void __real__Exit(int status);

extern "C" [[noreturn]] void __wrap__Exit(int status) {
  __lsan_do_leak_check();
  __real__Exit(status);
}
