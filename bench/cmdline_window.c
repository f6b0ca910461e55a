// Measures how long a program's password argument stands in /proc/PID/cmdline, where every user
// of the machine can read it, after the program is executed. Writes one line to standard output:
//   <window ns> <exec ns>
// window: from the first read of the child's cmdline that shows the password to the first after
// it that no longer does; exec: from the fork to that first read. A window of -1 means that no
// read ever showed the password (it was hidden within one read's time, a few microseconds).
// Usage: cmdline_window PROGRAM ARGUMENT...
// An argument @PASSWORD@ is replaced by a password drawn here, so that the password stands in no
// command line but the child's: not in this program's own, which the child shows until it execs.
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Longer than the benchmark waits for any program to hide its argument.
#define LIMIT_NS 10000000000LL

static long long NowNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: cmdline_window PROGRAM ARGUMENT...\n", stderr);
    return 2;
  }
  unsigned char random[12];
  if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) {
    perror("cmdline_window: getrandom");
    return 2;
  }
  char password[2 * sizeof random + 1];
  for (size_t i = 0; i < sizeof random; ++i) sprintf(password + 2 * i, "%02x", random[i]);
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "@PASSWORD@") == 0) argv[i] = password;
  }

  // The reader and the child on two processors of their own: on one, the child would run only when
  // the reader's time slice ended, milliseconds later, and no read would fall in the window.
  cpu_set_t allowed, reader, other;
  CPU_ZERO(&reader);
  CPU_ZERO(&other);
  int here = sched_getcpu();
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && here >= 0) {
    for (int cpu = 1; cpu < CPU_SETSIZE; ++cpu) {
      int candidate = (here + cpu) % CPU_SETSIZE;
      if (CPU_ISSET(candidate, &allowed)) {
        CPU_SET(here, &reader);
        CPU_SET(candidate, &other);
        break;
      }
    }
  }
  if (CPU_COUNT(&other) == 0) {
    fputs("cmdline_window: needs two processors\n", stderr);
    return 2;
  }
  sched_setaffinity(0, sizeof reader, &reader);

  long long start = NowNs();
  pid_t child = fork();
  if (child < 0) {
    perror("cmdline_window: fork");
    return 2;
  }
  if (child == 0) {
    // What the program writes would mix with this program's line.
    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0) {
      _exit(126);
    }
    sched_setaffinity(0, sizeof other, &other);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", (int)child);
  int cmdline = open(path, O_RDONLY | O_CLOEXEC);
  if (cmdline < 0) {
    perror("cmdline_window: open cmdline");
    kill(child, SIGKILL);
    return 2;
  }
  // Read the same open file again and again: each read shows the process's arguments as they are
  // at that moment, also after the exec.
  static char text[1 << 16];
  long long seen = -1, gone = -1, now = start;
  while (now - start < LIMIT_NS) {
    ssize_t got = pread(cmdline, text, sizeof text, 0);
    now = NowNs();
    if (got <= 0) {
      // Nothing to read: in the middle of the exec, when the new arguments are not yet in place,
      // or at the end.
      siginfo_t info;
      info.si_pid = 0;
      if (waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        if (seen >= 0) gone = now;
        break;
      }
      continue;
    }
    int shown = memmem(text, (size_t)got, password, strlen(password)) != NULL;
    if (shown && seen < 0) {
      seen = now;
    } else if (!shown && seen >= 0) {
      gone = now;
      break;
    }
  }
  close(cmdline);
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  if (seen >= 0 && gone < 0) {
    fputs("cmdline_window: the password was still shown after 10 s\n", stderr);
    return 1;
  }
  printf("%lld %lld\n", seen >= 0 ? gone - seen : -1LL, seen >= 0 ? seen - start : -1LL);
  return 0;
}
