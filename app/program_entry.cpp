// The program as a shared object: the run sequence, the connection, the reports and the host
// client, loaded by the launcher on Linux once it has hidden the password.
#include "app/program_entry.h"

#include "app/run.h"

extern "C" int KarsodeProgramMain(int argc, char** argv) { return RunProgram(argc, argv); }
