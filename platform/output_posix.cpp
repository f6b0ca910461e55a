// Standard output on POSIX systems: a reader that goes away must not end the process.
#include <signal.h>

#include "platform/output.h"

void PrepareStandardOutput() {
  // A write to a pipe whose reader has closed it (`karsode ... | head -c 10`) would otherwise end
  // the process by SIGPIPE, and the exit status would be 128 + 13 instead of 0 or 4. Ignored, the
  // write fails with EPIPE; the text is lost, as nobody reads it, and the run goes on to its own
  // exit status. The SSH client's socket writes are covered too.
  signal(SIGPIPE, SIG_IGN);
}
