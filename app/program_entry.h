// The entry point of the program's shared object, which the launcher on Linux loads and calls.
#ifndef KARSODE_APP_PROGRAM_ENTRY_H
#define KARSODE_APP_PROGRAM_ENTRY_H

// The one symbol the object exports. Takes the argument vector of main (with the password
// argument pointing at the launcher's own copy) and answers the exit status.
extern "C" int KarsodeProgramMain(int argc, char** argv);

const char* const ProgramEntryName = "KarsodeProgramMain";
using ProgramEntry = int (*)(int, char**);

#endif  // KARSODE_APP_PROGRAM_ENTRY_H
