// The yardstick of case 9: a program that needs only the C library and blanks its fourth argument
// first thing, as any program that takes a password on its command line can at best.
#include <string.h>

int main(int argc, char** argv) {
  if (argc > 4) explicit_bzero(argv[4], strlen(argv[4]));
  return 0;
}
