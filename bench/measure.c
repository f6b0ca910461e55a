// Runs one program and writes what it cost to file descriptor 3, as one line:
//   <wall ns> <user us> <system us> <peak RSS KiB> <exit status, or minus the signal number>
// Usage: measure PROGRAM [ARGUMENT]...
//
// The benchmark could spawn the clients from Python directly, but a new process starts with the
// peak resident size of the one it was forked from (the kernel carries the parent's high-water
// mark across exec), so every client would seem to need at least Python's 17 MiB. Forked from this
// small program instead, a client's ru_maxrss is its own. CPU and peak memory come from wait4,
// which counts the client together with every child it reaped (sshpass together with its ssh).
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long NowNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: measure PROGRAM [ARGUMENT]...\n", stderr);
    return 2;
  }
  FILE* report = fdopen(3, "w");
  if (report == NULL) {
    perror("measure: file descriptor 3");
    return 2;
  }
  long long start = NowNs();
  pid_t child = fork();
  if (child < 0) {
    perror("measure: fork");
    return 2;
  }
  if (child == 0) {
    close(3);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("measure: wait4");
      return 2;
    }
  }
  long long wall = NowNs() - start;
  int code = WIFEXITED(status)     ? WEXITSTATUS(status)
             : WIFSIGNALED(status) ? -WTERMSIG(status)
                                   : -255;
  fprintf(report, "%lld %lld %lld %ld %d\n", wall,
          (long long)usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec,
          (long long)usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec, usage.ru_maxrss,
          code);
  return fclose(report) == 0 ? 0 : 2;
}
