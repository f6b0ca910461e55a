// The run sequence: argument check, usage text, and the order in which the connection and the
// reports are driven.
#ifndef KARSODE_APP_RUN_H
#define KARSODE_APP_RUN_H

#include "platform/exit_status.h"

// Writes the usage text to standard output.
void PrintUsage();

// Runs the whole program once for the argument vector of main and answers the exit status,
// ExitSuccess or ExitFailure. The password argument is blanked in place during the run.
int RunProgram(int argc, char** argv);

#endif  // KARSODE_APP_RUN_H
