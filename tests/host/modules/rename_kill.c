// A test-only library a host process is started with (LD_PRELOAD): every
// rename the process makes, on whichever of its threads, is counted once for
// the process and logged ("N PATH": its number and the name renamed onto);
// the rename numbered RENAME_KILL_AT kills the process before it is made.
// The processes it starts are left alone: the library leaves their preload
// list, and a forked child is not the process it counts for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*rename_fn)(const char*, const char*);

static pid_t owner;
static int log_fd = -1;
static long kill_at;
static atomic_long renames;

// LD_PRELOAD without this library's own entries (split on blanks and colons).
static void leave_preload_list(void) {
  Dl_info self;
  char own[PATH_MAX];
  const char* list = getenv("LD_PRELOAD");
  if (list == NULL || dladdr((void*)&leave_preload_list, &self) == 0 || self.dli_fname == NULL ||
      realpath(self.dli_fname, own) == NULL)
    return;
  char kept[PATH_MAX * 4] = "";
  char* copy = strdup(list);
  char* save = NULL;
  for (char* entry = strtok_r(copy, " :", &save); entry != NULL; entry = strtok_r(NULL, " :", &save)) {
    char real[PATH_MAX];
    if (realpath(entry, real) != NULL && strcmp(real, own) == 0) continue;
    if (strlen(kept) + strlen(entry) + 2 > sizeof kept) break;
    if (kept[0] != '\0') strcat(kept, ":");
    strcat(kept, entry);
  }
  free(copy);
  if (kept[0] == '\0') unsetenv("LD_PRELOAD");
  else setenv("LD_PRELOAD", kept, 1);
}

__attribute__((constructor)) static void start(void) {
  const char* log = getenv("RENAME_KILL_LOG");
  const char* at = getenv("RENAME_KILL_AT");
  owner = getpid();
  if (log != NULL) log_fd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  kill_at = at != NULL ? atol(at) : 0;
  leave_preload_list();
  unsetenv("RENAME_KILL_LOG");
  unsetenv("RENAME_KILL_AT");
}

// The name renamed onto, whole: beside the folder `dir` is open on.
static void whole_name(int dir, const char* name, char* out, size_t size) {
  char base[PATH_MAX] = "";
  if (name[0] != '/') {
    if (dir == AT_FDCWD) {
      if (getcwd(base, sizeof base) == NULL) base[0] = '\0';
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
      ssize_t n = readlink(link, base, sizeof base - 1);
      base[n > 0 ? n : 0] = '\0';
    }
  }
  snprintf(out, size, "%s%s%s", base, base[0] != '\0' ? "/" : "", name);
}

static void before_rename(int dir, const char* to) {
  if (log_fd < 0 || getpid() != owner) return;
  const long n = atomic_fetch_add(&renames, 1) + 1;
  char path[PATH_MAX];
  char line[PATH_MAX + 32];
  whole_name(dir, to, path, sizeof path);
  const int len = snprintf(line, sizeof line, "%ld %s\n", n, path);
  if (len > 0 && write(log_fd, line, (size_t)len) < 0) abort();
  if (n == kill_at) kill(owner, SIGKILL);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  before_rename(to_dir, to);
  return ((renameat2_fn)dlsym(RTLD_NEXT, "renameat2"))(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  before_rename(to_dir, to);
  return ((renameat_fn)dlsym(RTLD_NEXT, "renameat"))(from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) {
  before_rename(AT_FDCWD, to);
  return ((rename_fn)dlsym(RTLD_NEXT, "rename"))(from, to);
}
