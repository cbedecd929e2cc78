/* Preloaded into fyrnpack to make the file system it writes to look like one
 * without O_TMPFILE and without hard links, as some network and FAT file
 * systems are, and to widen races at chosen points. FS_FAULTS holds a comma
 * list of:
 *   no-tmpfile        O_TMPFILE fails
 *   no-links          hard links fail (and the flags of renameat2)
 *   pause-after-rename   the first rename that succeeds sleeps FS_FAULTS_MS
 *   pause-after-unlock   the first release of a flock sleeps FS_FAULTS_MS
 *   kill-after-rename    the first rename that succeeds ends the process
 *                        with SIGKILL
 *   run-at-create     the first file created runs the shell command
 *                     FS_FAULTS_RUN, then goes on */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static int fault(const char *name) {
  const char *list = getenv("FS_FAULTS");
  return list != NULL && strstr(list, name) != NULL;
}

static int is_tmpfile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

static void at_create(void) {
  static int done;
  const char *command = getenv("FS_FAULTS_RUN");
  if (done || !fault("run-at-create") || command == NULL) return;
  done = 1;
  unsetenv("FS_FAULTS_RUN"); /* the shell's own files run nothing */
  if (system(command) != 0) _exit(125);
}

static void pause_ms(void) {
  const char *ms = getenv("FS_FAULTS_MS");
  const long n = ms ? atol(ms) : 500;
  const struct timespec t = {n / 1000, (n % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int flock(int fd, int op) {
  static int (*real)(int, int);
  static int done;
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "flock");
  const int r = real(fd, op);
  if (r == 0 && (op & LOCK_UN) && !done && fault("pause-after-unlock")) {
    done = 1;
    pause_ms();
  }
  return r;
}

static void after_rename(void) {
  static int done;
  if (done) return;
  done = 1;
  if (fault("kill-after-rename")) raise(SIGKILL);
  if (fault("pause-after-rename")) pause_ms();
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
  static int (*real)(int, const char *, int, const char *);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "renameat");
  const int r = real(from_dir, from, to_dir, to);
  if (r == 0) after_rename();
  return r;
}

int openat(int dir, const char *path, int flags, ...) {
  static int (*real)(int, const char *, int, ...);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (is_tmpfile(flags) && fault("no-tmpfile")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "openat");
  if ((flags & O_CREAT) || is_tmpfile(flags)) at_create();
  return real(dir, path, flags, mode);
}

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return openat(AT_FDCWD, path, flags, mode);
}

int link(const char *from, const char *to) {
  static int (*real)(const char *, const char *);
  if (fault("no-links")) {
    errno = EPERM;
    return -1;
  }
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "link");
  return real(from, to);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  static int (*real)(int, const char *, int, const char *, int);
  if (fault("no-links")) {
    errno = EPERM;
    return -1;
  }
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "linkat");
  return real(from_dir, from, to_dir, to, flags);
}

/* Such file systems have no RENAME_NOREPLACE (or any renameat2 flag) either. */
int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
  static int (*real)(int, const char *, int, const char *, unsigned);
  if (flags != 0 && fault("no-links")) {
    errno = EINVAL;
    return -1;
  }
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "renameat2");
  return real(from_dir, from, to_dir, to, flags);
}
