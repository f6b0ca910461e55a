// Blanking an argument on POSIX systems: the process list reads the argument vector's own memory.
#include "connection/connection.h"

void HideArgument(char* argument) {
  if (argument == nullptr) return;
  // Volatile, so that the stores are not dropped as dead: nothing in this process reads them.
  for (volatile char* p = argument; *p != '\0'; ++p) *p = '\0';
}
