/*
 * Makes the temporary files that received data is written into, and closes or syncs files and
 * directories. newtempname draws random bytes and maps each one to a letter or figure. opentempat
 * creates such a name exclusively in a directory descriptor and retries on collisions. istempname
 * recognises the names it gives. The close helpers report any write, flush or close error as -1.
 */
#include "transfer/tempfile.h"
#include "transfer/multiplex.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr int TEMP_TRIES = 100;
constexpr int TEMP_RANDOM = 8;
const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Random bytes for a name; the clock and the process id stand in when the
// kernel has none to give (the name is still checked with O_EXCL).
void randombytes(unsigned char *buf, size_t n) {
  // GRND_NONBLOCK returns at once rather than waiting when the kernel has no entropy yet; a short
  // or failed read falls back to the clock.
  ssize_t got = getrandom(buf, n, GRND_NONBLOCK);
  if (got == static_cast<ssize_t>(n)) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned long x = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
  for (size_t i = 0; i < n; i++) {
    // Each step mixes the seed further, and the high bits of x (shift 33) fill one byte.
    x = x * 6364136223846793005ul + 1442695040888963407ul;
    buf[i] = static_cast<unsigned char>(x >> 33);
  }
}

}  // namespace

std::string newtempname() {
  unsigned char bytes[TEMP_RANDOM];
  randombytes(bytes, sizeof bytes);
  std::string n = "TMP";
  // LETTERS holds 62 characters (sizeof minus the terminator), so a byte of 200 becomes index 200
  // % 62 = 14, 'O'.
  for (unsigned char b : bytes) n += LETTERS[b % (sizeof LETTERS - 1)];
  n += ".$$$";
  return n;
}

int opentempat(int dirfd, std::string *name) {
  for (int tries = 0; tries < TEMP_TRIES; tries++) {
    std::string n = newtempname();
    int fd = openat(dirfd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = n;
      return fd;
    }
    // Only a name collision is retried; any other openat error returns -1 at once with its errno.
    if (errno != EEXIST) return -1;
  }
  // After 100 collisions in a row, the caller sees EEXIST.
  errno = EEXIST;
  return -1;
}

bool istempname(const std::string &name) {
  if (name.size() != 3 + TEMP_RANDOM + 4) return false;
  if (name.compare(0, 3, "TMP") != 0 || name.compare(3 + TEMP_RANDOM, 4, ".$$$") != 0) return false;
  for (int i = 3; i < 3 + TEMP_RANDOM; i++)
    if (strchr(LETTERS, name[i]) == nullptr || name[i] == '\0') return false;
  return true;
}

int closeflushed(FILE *f) {
  // Checking ferror first reports a write that failed earlier, even when the later flush succeeds.
  int bad = ferror(f);
  if (fflush(f) != 0) bad = 1;
  if (fclose(f) != 0) bad = 1;
  return bad ? -1 : 0;
}

int closesynced(FILE *f) {
  int bad = ferror(f);
  if (fflush(f) != 0) bad = 1;
  // An EINVAL from jobfsync is not counted as a failure.
  if (jobfsync(fileno(f)) != 0 && errno != EINVAL) bad = 1;
  if (fclose(f) != 0) bad = 1;
  return bad ? -1 : 0;
}

void syncdir(int dirfd, bool apart) {
  int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (apart)
    jobfsync(fd);
  else
    fsync(fd);
  close(fd);
}

bool isdirectory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
