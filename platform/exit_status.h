// The exit statuses of the process: the run sequence ends with one, and OpenConnection answers
// one. The program uses no other value.
#ifndef KARSODE_PLATFORM_EXIT_STATUS_H
#define KARSODE_PLATFORM_EXIT_STATUS_H

const int ExitSuccess = 0;
const int ExitFailure = 4;

#endif  // KARSODE_PLATFORM_EXIT_STATUS_H
