/* An LD_PRELOAD shim that plays a share which accepts writes and fails when the data is flushed
 * (an over-quota NFS or SMB mount): close() and fdatasync() of a regular file under the
 * directory FAULTS_CLOSE_DIR (an absolute path without symbolic links) do their real work and
 * then return -1 with errno EDQUOT; so does syncfs() given such a file, as the flush of its file
 * system, when fdatasync is chosen. FAULTS_CLOSE_CALLS chooses the calls: "close", "fdatasync"
 * or "close,fdatasync". Build: cc -shared -fPIC -o close_fails.so close_fails.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Chosen(const char *call) {
  const char *calls = getenv("FAULTS_CLOSE_CALLS");
  return calls != NULL && strstr(calls, call) != NULL;
}

/* Whether fd is a regular file under FAULTS_CLOSE_DIR. */
static int Under(int fd) {
  const char *dir = getenv("FAULTS_CLOSE_DIR");
  if (dir == NULL || *dir == '\0') return 0;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return 0;
  path[length] = '\0';
  size_t prefix = strlen(dir);
  return strncmp(path, dir, prefix) == 0 && path[prefix] == '/';
}

int close(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  int fails = Chosen("close") && Under(fd);
  int result = real(fd);
  if (fails && result == 0) {
    errno = EDQUOT;
    return -1;
  }
  return result;
}

/* Runs the C library's flush call `name`, then fails it when "fdatasync" is chosen for fd. */
static int Flush(const char *name, int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
  int fails = Chosen("fdatasync") && Under(fd);
  int result = real(fd);
  if (fails && result == 0) {
    errno = EDQUOT;
    return -1;
  }
  return result;
}

int fdatasync(int fd) { return Flush("fdatasync", fd); }

int syncfs(int fd) { return Flush("syncfs", fd); }
