// Standard output on Windows: a write to a pipe that nobody reads any more fails with an error
// and raises no signal, so the run goes on to its own exit status as it is.
#include "platform/output.h"

void PrepareStandardOutput() {}
