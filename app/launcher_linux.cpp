// karsode's executable on Linux: a small program that needs only the C library. Every user
// of the machine can read a process's arguments, the password among them, until the process
// overwrites them; before the program proper can run, the loader maps libssh, OpenSSL, the C++
// library and what they need, which takes many times longer than starting this. So this part,
// before anything else, makes the process undumpable, takes the password into memory of its own
// and blanks it in the argument vector; then it loads the program from its private shared object
// and hands it the arguments.
//
// Linked by the C compiler driver, without the C++ library: nothing here may need it.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/program_entry.h"

#ifndef KARSODE_PROGRAM_FROM_LAUNCHER
#error "KARSODE_PROGRAM_FROM_LAUNCHER must name the program's shared object, relative to this"
#endif

namespace {

// As in the run sequence: the program name and four arguments, the password last. With any other
// count the program prints its usage text and looks at no argument, so neither does this.
const int ExpectedArgumentCount = 5;
const int PasswordArgument = 4;

// What the system loader answers when a library cannot be loaded; the shared object is one.
const int LoadFailureStatus = 127;

// The password's copy: pages of its own, left out of any core dump and locked in memory (so never
// written to swap) where the limits allow, and quietly not where they do not.
struct KeptPassword {
  char* text = nullptr;
  size_t size = 0;
};

KeptPassword KeepPassword(const char* argument, size_t length) {
  KeptPassword kept;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  size_t pageSize = static_cast<size_t>(page);
  size_t size = (length + 1 + pageSize - 1) / pageSize * pageSize;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return kept;
  madvise(memory, size, MADV_DONTDUMP);
  mlock(memory, size);
  kept.text = static_cast<char*>(memory);
  kept.size = size;
  memcpy(kept.text, argument, length + 1);
  return kept;
}

void DropPassword(KeptPassword* kept) {
  if (kept->text == nullptr) return;
  explicit_bzero(kept->text, kept->size);
  munmap(kept->text, kept->size);
  kept->text = nullptr;
  kept->size = 0;
}

// No core file, no /proc/PID/mem, environ or maps for other processes of the same user, and no
// ptrace attach by them, for the whole run. The core limit goes to 0 as well, for systems that
// dump even undumpable processes (fs.suid_dumpable 2); only the soft limit, so that a child that
// wants cores (a proxy command, say) may raise it again. The kernel makes every program this
// process starts dumpable again as it executes it.
void KeepOthersOut() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit core = {};
  if (getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
}

// This executable's path, symbolic links resolved: as the kernel records it, or, where /proc is
// not mounted (a chroot), the path it was executed by, which the current folder cannot have
// changed meaning for yet, resolved. `path` holds PATH_MAX bytes.
bool FindExecutable(char* path) {
  ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length > 0 && length < PATH_MAX) {
    path[length] = '\0';
    return true;
  }
  // The auxiliary vector gives the address as a number; there is no other way to have it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const char* executed = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return executed != nullptr && realpath(executed, path) != nullptr;
}

// The shared object's path: KARSODE_PROGRAM_FROM_LAUNCHER from the folder of this executable,
// never the current folder or a search path. `path` holds PATH_MAX bytes.
bool FindProgram(char* path) {
  if (!FindExecutable(path)) return false;
  const size_t size = PATH_MAX;
  errno = ENAMETOOLONG;
  char* slash = strrchr(path, '/');
  if (slash == nullptr) return false;
  size_t folder = static_cast<size_t>(slash + 1 - path);
  int written = snprintf(path + folder, size - folder, "%s", KARSODE_PROGRAM_FROM_LAUNCHER);
  return written > 0 && static_cast<size_t>(written) < size - folder;
}

// How the program is loaded, so that it costs what it cost when it was linked into the
// executable. Each library binds its symbols at once or when first called, as its own flags say,
// as at a program's start (RTLD_NOW would bind every library's every symbol now: a million
// instructions more). The program's own libraries are searched for a symbol before the
// launcher's (the launcher, the C library, the loader), which at a program's start stand behind
// them: otherwise every lookup passes those three first. For that the launcher must not define
// what the libraries look up: no copies of the C library's data (`stderr`, `environ`), which a
// test checks. AddressSanitizer refuses RTLD_DEEPBIND, so its build searches in the usual order.
#if defined(__SANITIZE_ADDRESS__)
const int ProgramLoading = RTLD_LAZY | RTLD_LOCAL;
#else
const int ProgramLoading = RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

// Said as the system loader says it, on standard error: the report on standard output comes
// from the program, which could not be had. Written straight to the descriptor: `stderr` would
// copy the C library's variable into the launcher.
int LoadFailed(const char* what) {
  dprintf(STDERR_FILENO, "karsode: error while loading shared libraries: %s\n", what);
  return LoadFailureStatus;
}

}  // namespace

int main(int argc, char** argv) {
  KeepOthersOut();

  // From here on only the copy holds the password; the program blanks the copy in turn once its
  // client has taken the password. The length stays visible in the process list as NUL bytes.
  KeptPassword password;
  if (argc == ExpectedArgumentCount && argv[PasswordArgument] != nullptr) {
    char* argument = argv[PasswordArgument];
    size_t length = strlen(argument);
    password = KeepPassword(argument, length);
    // Without memory for a copy the argument stays, and the program blanks it as it takes it.
    if (password.text != nullptr) {
      explicit_bzero(argument, length);
      argv[PasswordArgument] = password.text;
    }
  }

  char path[PATH_MAX];
  if (!FindProgram(path)) {
    int error = errno;
    DropPassword(&password);
    char what[160];
    snprintf(what, sizeof what, "cannot find the folder of its own executable: %s",
             strerror(error));
    return LoadFailed(what);
  }
  void* program = dlopen(path, ProgramLoading);
  void* entry = program != nullptr ? dlsym(program, ProgramEntryName) : nullptr;
  if (entry == nullptr) {
    const char* error = dlerror();
    DropPassword(&password);
    return LoadFailed(error != nullptr ? error : path);
  }
  int status = reinterpret_cast<ProgramEntry>(entry)(argc, argv);
  DropPassword(&password);
  return status;
}
