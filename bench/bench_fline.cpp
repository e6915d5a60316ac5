// f protocol goodput at 9600 bit/s through tools/linesim as a seven-bit
// line with XON/XOFF flow control: a text file and random binary data,
// each against its encoding bound (960 bytes per second divided by the
// average number of line characters per data byte of that file), and the
// processor time of both ends during the transfer.
//
//   bench_fline [--rate BPS] [--text BYTES] [--binary BYTES]
//
// Needs the linesim program beside it in the build directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "line/serial.h"
#include "proto/fcodec.h"
#include "proto/fproto.h"
#include "support/logging.h"
#include "support/settings.h"

namespace {
struct EndReport {
  int ok = 0;
  double seconds = 0;  // sender: first block to the verdict
  double cpu = 0;      // processor seconds of this end for the file
};

double monotonic() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpuseconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string textfile(size_t n) {
  static const char *words[] = {"the", "quick", "message", "from", "uucp", "news", "Mail",
                                "to:", "line,", "host", "and", "a", "(f)", "protocol.",
                                "Subject:", "1989", "of", "sent", "with", "data"};
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 20];
    s += (rng() % 9 == 0) ? '\n' : ' ';
  }
  s.resize(n);
  return s;
}

std::string binaryfile(size_t n) {
  std::mt19937 rng(2);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

double charsperbyte(const std::string &file) {
  std::vector<char> out(2 * file.size() + 1);
  size_t n = fencodeblock(reinterpret_cast<const uint8_t *>(file.data()), file.size(), out.data());
  return static_cast<double>(n) / static_cast<double>(file.size());
}

void openend(const char *device, long rate) {
  resetsettings();
  resetlogging();
  logstate.debuglevel = -1;
  int fd = open(device, O_RDWR | O_NOCTTY);
  if (fd < 0) _exit(90);
  openlinefd(fd, device, static_cast<uint16_t>(rate > 65535 ? 65535 : rate), true);
  resetflink();
  fopenpk();
}

EndReport sendend(const std::string &file) {
  EndReport r;
  double cpu0 = cpuseconds(), t0 = monotonic();
  ffilepkt();
  for (size_t at = 0; at < file.size(); at += FBLOCK) {
    size_t n = file.size() - at < FBLOCK ? file.size() - at : FBLOCK;
    if (fsendpkt(file.data() + at, static_cast<uint16_t>(n)) != 0) return r;
  }
  r.ok = feofpkt() == 0;
  r.seconds = monotonic() - t0;
  r.cpu = cpuseconds() - cpu0;
  return r;
}

EndReport receiveend(const std::string &file) {
  EndReport r;
  double cpu0 = -1;
  std::string got;
  ffilepkt();
  for (;;) {
    char buf[FBLOCK];
    int16_t len = 0;
    int rc = fgetpkt(buf, &len);
    if (cpu0 < 0) cpu0 = cpuseconds();  // from the first data on
    if (rc != 0) return r;
    if (len == 0) break;
    got.append(buf, static_cast<size_t>(len));
  }
  r.ok = got == file;
  r.cpu = cpuseconds() - cpu0;
  return r;
}

// Runs one end in a child; its report comes back through a pipe.
pid_t forkend(bool sender, const char *device, long rate, const std::string &file, int *rfd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    openend(device, rate);
    EndReport r = sender ? sendend(file) : receiveend(file);
    if (write(p[1], &r, sizeof r) != sizeof r) _exit(91);
    if (!sender) sleep(1);  // let the verdict leave before the line closes
    closeline();
    _exit(0);
  }
  close(p[1]);
  *rfd = p[0];
  return pid;
}

EndReport collect(pid_t pid, int fd) {
  EndReport r;
  if (read(fd, &r, sizeof r) != sizeof r) r.ok = 0;
  close(fd);
  waitpid(pid, nullptr, 0);
  return r;
}

// Starts linesim and reads its two device names.
pid_t startlinesim(long rate, std::string *a, std::string *b) {
  std::string prog = std::string(VELK_BINARY_DIR) + "/linesim";
  std::string ratetext = std::to_string(rate);
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    execl(prog.c_str(), "linesim", "--rate", ratetext.c_str(), "--strip8", (char *)nullptr);
    _exit(127);
  }
  close(p[1]);
  FILE *f = fdopen(p[0], "r");
  char line[256];
  for (int i = 0; i < 2 && fgets(line, sizeof line, f); i++) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == 'A') *a = line + 2;
    if (line[0] == 'B') *b = line + 2;
  }
  fclose(f);
  return pid;
}

bool run(const char *name, const std::string &file, long rate) {
  std::string a, b;
  pid_t sim = startlinesim(rate, &a, &b);
  if (sim < 0 || a.empty() || b.empty()) {
    fprintf(stderr, "bench_fline: cannot start %s/linesim\n", VELK_BINARY_DIR);
    return false;
  }
  int rfd, sfd;
  pid_t rpid = forkend(false, b.c_str(), rate, file, &rfd);
  pid_t spid = forkend(true, a.c_str(), rate, file, &sfd);
  EndReport s = collect(spid, sfd);
  EndReport r = collect(rpid, rfd);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  double cpb = charsperbyte(file);
  double bound = rate / 10.0 / cpb;
  double goodput = s.seconds > 0 ? static_cast<double>(file.size()) / s.seconds : 0;
  printf("%-7s %7zu bytes  %.3f line chars/byte  goodput %6.1f B/s  bound %6.1f B/s  (%5.1f%%)  "
         "cpu sender %.3f s receiver %.3f s  %s\n",
         name, file.size(), cpb, goodput, bound, bound > 0 ? 100.0 * goodput / bound : 0, s.cpu,
         r.cpu, s.ok && r.ok ? "intact" : "FAILED");
  return s.ok && r.ok;
}
}  // namespace

int main(int argc, char **argv) {
  long rate = 9600;
  size_t text = 16384, binary = 8192;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--rate")) rate = atol(argv[i + 1]);
    if (!strcmp(argv[i], "--text")) text = static_cast<size_t>(atol(argv[i + 1]));
    if (!strcmp(argv[i], "--binary")) binary = static_cast<size_t>(atol(argv[i + 1]));
  }
  printf("f protocol through linesim at %ld bit/s, seven-bit line, XON/XOFF\n", rate);
  bool ok = run("text", textfile(text), rate);
  ok = run("binary", binaryfile(binary), rate) && ok;
  return ok ? 0 : 1;
}
