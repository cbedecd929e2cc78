/* Preloaded into fyrnpack to make the file system it writes to look like one
 * without O_TMPFILE and without hard links, as some network and FAT file
 * systems are. FS_FAULTS holds a comma list of "no-tmpfile" and "no-links"
 * (which also takes away the flags of renameat2). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int fault(const char *name) {
  const char *list = getenv("FS_FAULTS");
  return list != NULL && strstr(list, name) != NULL;
}

static int is_tmpfile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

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
