// Blanking an argument of the process where others on the machine can read it. Implemented for
// each platform.
#ifndef KARSODE_PLATFORM_HIDE_ARGUMENT_H
#define KARSODE_PLATFORM_HIDE_ARGUMENT_H

// Overwrites the characters of an argument in place, so that the process list no longer shows
// them.
void HideArgument(char* argument);

#endif  // KARSODE_PLATFORM_HIDE_ARGUMENT_H
