// karsode: runs one command on a remote host, signing on with the given credentials and never
// prompting. Returning from main ends the process normally, which flushes standard output.
#include "app/run.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
