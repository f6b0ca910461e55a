// Blanking an argument on POSIX systems: the process list reads the argument vector's own memory.
#include <string.h>

#include "platform/hide_argument.h"
#include "platform/wipe.h"

void HideArgument(char* argument) {
  if (argument == nullptr) return;
  // A wipe, not a plain store: nothing in this process reads the argument again.
  WipeMemory(argument, strlen(argument));
}
