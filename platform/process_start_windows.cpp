// How the C runtime starts karsode on Windows: an argument vector without wildcard expansion, and
// standard output as a text stream. Built into the executable itself, since the start-up code
// reads these before main.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

// mingw-w64's start-up code reads this before it builds the argument vector: 0 leaves "*" and "?"
// as they were typed, so that a command such as "ls *" reaches the host unchanged.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Text mode is the runtime's default, but nothing may turn it off: every line end must go out as
// CR LF. Standard output is flushed by the normal exit after main returns.
struct StandardOutputInTextMode {
  StandardOutputInTextMode() noexcept {
    // A process started without standard output (some services) has no descriptor to set.
    int descriptor = _fileno(stdout);
    if (descriptor >= 0) _setmode(descriptor, _O_TEXT);
  }
} standardOutputInTextMode;

}  // namespace
