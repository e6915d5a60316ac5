/* The submission that only records, for bench/mail.sh: run by uuxqt as a
   job's "rmail", it reads the message and appends its byte count to
   "record" beside the configuration file named by VELKSYSRC.  Plain C, so
   that its start costs what a small program's start costs. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  const char *conf = getenv("VELKSYSRC");
  char path[4096] = "/dev/null";
  const char *slash = conf ? strrchr(conf, '/') : NULL;
  if (slash != NULL && (size_t)(slash - conf) + 8 < sizeof path)
    snprintf(path, sizeof path, "%.*s/record", (int)(slash - conf), conf);
  char buf[65536];
  long total = 0;
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) total += n;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return 75;
  char line[32];
  int len = snprintf(line, sizeof line, "%ld\n", total);
  int ok = write(fd, line, (size_t)len) == len;
  return close(fd) == 0 && ok ? 0 : 75;
}
