// How the process starts on POSIX systems: with descriptors 0, 1 and 2 open. Built into the
// executable itself, since the dynamic loader reads the start-up hook from there.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/exit_status.h"

namespace {

// A job manager may start karsode with standard input, output or error closed (`>&-`). The next
// descriptor the process opens would take that number: the connection's socket, say, and the
// report written to standard output at the end of the run would then go into the SSH connection.
// As daemons do, each closed one is opened on /dev/null first, so that what would have been
// written there is lost instead of sent.
void OpenClosedStandardDescriptors(int /*argc*/, char** /*argv*/, char** /*environment*/) {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is this one: those below it are open by now.
    int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    // Without /dev/null there is no safe place for the number, and nowhere to report that.
    if (opened != descriptor) _exit(ExitFailure);
  }
}

// The executable's pre-initialisation array runs before any shared library sets itself up
// (libssh and libcrypto among them) and before static constructors, so nothing has opened a
// descriptor of its own yet.
[[gnu::used, gnu::section(".preinit_array")]] void (*const openClosedStandardDescriptors)(
    int, char**, char**) = OpenClosedStandardDescriptors;

}  // namespace
