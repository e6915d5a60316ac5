// Whole calls over TCP with the t, e and g protocols, each figure printed
// beside its goal or comparison measured in the same run.
//
// Through tools/tcprelay as a long link (25 ms each way, 12.5 MB/s):
//   - one large file (16 MB): the data phase is the large call's time
//     minus a 1-byte call's time, compared with a plain byte stream of the
//     same size through the same relay (goal: t and e at least 90 % of
//     it); processor seconds per MB of each side over that difference
//     (goal: at most 0.02);
//   - many small files (2,000 of 2 KB): time per file against two round
//     trips plus what the receiver's syncs of one file cost;
//   - g: bytes per round trip in its data phase against its window bound
//     (7 packets of 64 bytes = 448 bytes), with a smaller file and fewer
//     small files (g needs 30 minutes for 16 MB at that bound).
// Over TCP on the loopback without a relay: MB/s and processor seconds per
// MB of t and e beside a plain socket copy; g with the answering side on
// standard input (as inetd or a socket unit start it), one file each way,
// the two speeds side by side.
//
//   bench_tcpcalls [--quick | --loopback | --setup | --iproto [--quick]]
// Sizes: BENCH_BIG (16 MiB), BENCH_FILES (2000), BENCH_FILESIZE (2048),
// BENCH_G_BIG (256 KiB), BENCH_G_FILES (100), BENCH_LOOP_BIG (64 MiB),
// BENCH_G_STDIO (1.5 MiB), BENCH_MIXFILES (200: i files per second one way
// and half each way at once, beside t one way);
// --quick divides the file counts by 10; --loopback runs the loopback part
// alone; --setup runs only the 1-byte calls that measure the call set-up
// and hang-up (loopback bound 0.15 s, relay bound 12 round trips); --iproto
// the i protocol alone (16 MB against its window bound, cpu per MB, small
// files beside t).  Needs uucico, uuqueue and
// tcprelay in the build directory and scripts/mknode in the source tree.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
const std::string BIN = VELK_BINARY_DIR;
const std::string SRC = VELK_SOURCE_DIR;
constexpr double RATE = 12.5e6;   // bytes per second each way
constexpr int LATENCYMS = 25;     // one way
constexpr double MB = 1048576.0;

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu(const struct rusage &u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long envsize(const char *name, long fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

void sh(const std::string &cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "bench_tcpcalls: failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void writefile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

std::string readfile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string randombytes(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, n - i < 8 ? n - i : 8);
  }
  return s;
}

// A child process with VELKSYSRC set and its output thrown away.
pid_t spawn(const std::vector<std::string> &argv, const std::string &sysrc, int outfd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!sysrc.empty()) setenv("VELKSYSRC", sysrc.c_str(), 1);
  setenv("TZ", "UTC", 1);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(outfd >= 0 ? outfd : null, 1);
  dup2(null, 2);
  std::vector<char *> a;
  for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  execv(a[0], a.data());
  _exit(127);
}

struct Relay {
  pid_t pid = -1;
  int port = 0;
};

// A relay for one connection to `to`; rate 0 is no limit.
Relay startrelay(int to, double rate, int latencyms) {
  int p[2];
  if (pipe(p) != 0) std::exit(1);
  Relay r;
  r.pid = spawn({BIN + "/tcprelay", "--listen", "0", "--connections", "1", "--to",
                 "127.0.0.1:" + std::to_string(to), "--rate", std::to_string(static_cast<long>(rate)),
                 "--latency", std::to_string(latencyms)},
                "", p[1]);
  close(p[1]);
  char buf[64] = {};
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  if (n <= 0 || std::sscanf(buf, "listening %d", &r.port) != 1) {
    std::fprintf(stderr, "bench_tcpcalls: tcprelay did not start\n");
    std::exit(1);
  }
  return r;
}

int freeport() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Two nodes: alpha calls with systems field `field`, beta listens on port.
struct Nodes {
  std::string dir, field;
  int port = 0;

  Nodes(const std::string &top, const std::string &f) : dir(top + "/" + f), field(f) {
    port = freeport();
    sh("'" + SRC + "/scripts/mknode' '" + dir + "/alpha' alpha beta '\"\"' " + field + " > /dev/null");
    sh("'" + SRC + "/scripts/mknode' '" + dir + "/beta' beta alpha '\"\"' " + field + " > /dev/null");
    writefile(dir + "/beta/conf/in.MDM", "device=tcp-listen:127.0.0.1:" + std::to_string(port) +
                                             "\ninspeed=9600\nring=\"\"\nanswer=\"\"\n");
    sh("mkdir -p '" + dir + "/alpha/home/out'");
  }
  std::string sysrc(const char *node) const { return dir + "/" + node + "/conf/config"; }
  void callto(int p) const {
    writefile(dir + "/alpha/conf/out.MDM",
              "device=tcp:127.0.0.1:" + std::to_string(p) + "\ndialprefix=\\c\nscripttimeout=10\n");
  }
  // Files under alpha's home/out/NAME, queued for beta's pub/in (or the
  // other way round).
  void queue(const std::string &name, size_t size, int count, const std::string &from = "alpha",
             const std::string &to = "beta") const {
    std::string out = dir + "/" + from + "/home/out/";
    sh("mkdir -p '" + out + "' '" + dir + "/" + to + "/pub/in'");
    for (int i = 0; i < count; i++) {
      std::string path = out + name + std::to_string(i);
      writefile(path, randombytes(size, static_cast<unsigned>(size + i)));
    }
    std::string cmd = "cd '" + out + "' && VELKSYSRC='" + sysrc(from.c_str()) + "' '" + BIN +
                      "/uuqueue' -d " + name + "* '" + to + "!~/in/' > /dev/null";
    sh(cmd);
    sh("rm -f '" + out + "'" + name + "*");
  }
};

struct Call {
  double seconds = 0;
  double cpualpha = 0, cpubeta = 0;
  bool ok = false;
};

// One call from alpha to beta, directly or through a relay (rate > 0 or
// latency > 0): wall time from alpha's start to its end, and both sides'
// processor time.
Call call(const Nodes &n, double rate, int latencyms) {
  Relay r;
  if (rate > 0 || latencyms > 0) {
    r = startrelay(n.port, rate, latencyms);
    n.callto(r.port);
  } else {
    n.callto(n.port);
  }
  std::string blog = n.dir + "/beta/spool/uucico.log";
  size_t before = readfile(blog).size();
  pid_t beta = spawn({BIN + "/uucico", "-r", "0", "-x", "2"}, n.sysrc("beta"));
  for (int i = 0; i < 500 && readfile(blog).find("waiting for a caller", before) == std::string::npos; i++)
    usleep(10000);
  Call c;
  double t0 = now();
  pid_t alpha = spawn({BIN + "/uucico", "-r", "1", "-s", "beta", "-x", "1"}, n.sysrc("alpha"));
  int sa = 0, sb = 0;
  struct rusage ua, ub;
  wait4(alpha, &sa, 0, &ua);
  c.seconds = now() - t0;
  wait4(beta, &sb, 0, &ub);
  if (r.pid > 0) {
    kill(r.pid, SIGTERM);
    waitpid(r.pid, nullptr, 0);
  }
  c.cpualpha = cpu(ua);
  c.cpubeta = cpu(ub);
  c.ok = WIFEXITED(sa) && WEXITSTATUS(sa) == 0 && WIFEXITED(sb) && WEXITSTATUS(sb) == 0;
  if (!c.ok) std::fprintf(stderr, "bench_tcpcalls: a call in %s failed\n", n.dir.c_str());
  return c;
}

// A plain byte stream of `size` bytes through a relay (or directly): the
// time from connecting to the last byte read, and each side's processor
// time.
Call plainstream(size_t size, double rate, int latencyms) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(ls, 1);
  getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len);
  int target = ntohs(a.sin_port);
  Relay r;
  if (rate > 0 || latencyms > 0) r = startrelay(target, rate, latencyms);
  Call c;
  double end = 0;
  std::thread sink([&] {
    int fd = accept(ls, nullptr, nullptr);
    std::vector<char> buf(1 << 16);
    size_t got = 0;
    for (ssize_t k; (k = read(fd, buf.data(), buf.size())) > 0;) got += static_cast<size_t>(k);
    end = now();
    struct rusage u;
    getrusage(RUSAGE_THREAD, &u);
    c.cpubeta = cpu(u);
    c.ok = got == size;
    close(fd);
  });
  std::string data = randombytes(size, 7);
  struct rusage u0;
  getrusage(RUSAGE_THREAD, &u0);
  double t0 = now();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in to = a;
  to.sin_port = htons(static_cast<uint16_t>(r.pid > 0 ? r.port : target));
  connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
  for (size_t done = 0; done < size;) {
    ssize_t k = write(s, data.data() + done, std::min<size_t>(size - done, 1 << 16));
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
  close(s);
  struct rusage u;
  getrusage(RUSAGE_THREAD, &u);
  c.cpualpha = cpu(u) - cpu(u0);
  sink.join();
  c.seconds = end - t0;
  close(ls);
  if (r.pid > 0) {
    kill(r.pid, SIGTERM);
    waitpid(r.pid, nullptr, 0);
  }
  return c;
}

// What the receiver spends making one small file durable: write, fsync,
// rename, fsync of the directory, as the receiving side does.
double syncperfile(const std::string &dir, size_t size, int count) {
  std::string data = randombytes(size, 3);
  double t0 = now();
  for (int i = 0; i < count; i++) {
    std::string tmp = dir + "/sync.tmp", fin = dir + "/sync" + std::to_string(i);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data.data(), size) != static_cast<ssize_t>(size)) std::exit(1);
    fsync(fd);
    close(fd);
    rename(tmp.c_str(), fin.c_str());
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(d);
    close(d);
    unlink(fin.c_str());
  }
  return (now() - t0) / count;
}

struct Sizes {
  long big, files, filesize, gbig, gfiles, loopbig, gstdio;
  long mixfiles;  // the files-per-second figures of i (half each way for both ways)
};

// The 16 MB call against the 1-byte call and the plain stream.
void largefile(const Nodes &n, const Sizes &z, const Call &one, const Call &plain, double rate,
               int latency) {
  n.queue("big", static_cast<size_t>(z.big), 1);
  Call big = call(n, rate, latency);
  double data = big.seconds - one.seconds, mb = z.big / MB;
  double speed = mb / data, plainspeed = mb / plain.seconds;
  std::printf("  %s %5.1f MB: data phase %6.3f s = %6.2f MB/s = %5.1f %% of the plain stream (goal >= 90 %%)%s\n",
              n.field.c_str(), mb, data, speed, 100 * speed / plainspeed, big.ok ? "" : "  FAILED");
  std::printf("      cpu per MB: caller %.4f s, answerer %.4f s (goal <= 0.020; whole call %.4f, %.4f)\n",
              (big.cpualpha - one.cpualpha) / mb, (big.cpubeta - one.cpubeta) / mb, big.cpualpha / mb,
              big.cpubeta / mb);
}

// The syncs are sampled just before the call, on the same disk, since a
// virtual disk's sync time drifts from minute to minute.
void smallfiles(const Nodes &n, long files, long size, const Call &one) {
  n.queue("small", static_cast<size_t>(size), static_cast<int>(files));
  sh("mkdir -p '" + n.dir + "/beta/pub/in'");
  double sync = syncperfile(n.dir + "/beta/pub/in", static_cast<size_t>(size), 100);
  Call c = call(n, RATE, LATENCYMS);
  double perfile = (c.seconds - one.seconds) / files, rtt = 2 * LATENCYMS / 1000.0;
  std::printf("  %s %ld x %ld bytes: %.4f s per file (%.4f s beyond 2 round trips)%s\n", n.field.c_str(),
              files, size, perfile, perfile - 2 * rtt, c.ok ? "" : "  FAILED");
  std::printf("      bound: 2 round trips + receiver's syncs = %.4f + %.4f = %.4f s\n", 2 * rtt, sync,
              2 * rtt + sync);
}

void gwindow(const Nodes &n, long size, const Call &one) {
  n.queue("gbig", static_cast<size_t>(size), 1);
  Call c = call(n, RATE, LATENCYMS);
  double data = c.seconds - one.seconds, rtt = 2 * LATENCYMS / 1000.0;
  std::printf("  g %ld bytes: data phase %.2f s = %.0f bytes per round trip (window bound 448)%s\n", size,
              data, size / (data / rtt), c.ok ? "" : "  FAILED");
}

// Writing one file of `size` bytes and syncing it, as the receiver does.
double writesync(const std::string &dir, size_t size) {
  std::string data = randombytes(size, 5), path = dir + "/sync.big";
  double t0 = now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data.data(), size) != static_cast<ssize_t>(size)) std::exit(1);
  fsync(fd);
  close(fd);
  double t = now() - t0;
  unlink(path.c_str());
  return t;
}

// One call from alpha to beta where beta answers the way inetd or a socket
// unit starts it: this program accepts the connection and hands it to
// beta's uucico as standard input and output (device=stdio).
Call stdiocall(const Nodes &n) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(ls, 1);
  getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len);
  n.callto(ntohs(a.sin_port));
  Call c;
  double t0 = now();
  pid_t alpha = spawn({BIN + "/uucico", "-r", "1", "-s", "beta", "-x", "1"}, n.sysrc("alpha"));
  int conn = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  close(ls);
  pid_t beta = fork();
  if (beta == 0) {
    setenv("VELKSYSRC", n.sysrc("beta").c_str(), 1);
    setenv("TZ", "UTC", 1);
    dup2(conn, 0);
    dup2(conn, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl((BIN + "/uucico").c_str(), "uucico", "-r", "0", "-x", "1", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(conn);
  int sa = 0, sb = 0;
  struct rusage ua, ub;
  wait4(alpha, &sa, 0, &ua);
  c.seconds = now() - t0;
  wait4(beta, &sb, 0, &ub);
  c.cpualpha = cpu(ua);
  c.cpubeta = cpu(ub);
  c.ok = WIFEXITED(sa) && WEXITSTATUS(sa) == 0 && WIFEXITED(sb) && WEXITSTATUS(sb) == 0;
  if (!c.ok) std::fprintf(stderr, "bench_tcpcalls: a call in %s failed\n", n.dir.c_str());
  return c;
}

// g with the answering side on standard input, a file each way: the
// answerer's sending must be as fast as its receiving (an untuned
// inherited socket made every small packet wait for a delayed
// acknowledgement).
void gstdio(const std::string &top, long size) {
  Nodes n(top + "/stdio", "g");
  writefile(n.dir + "/beta/conf/in.MDM", "device=stdio\ninspeed=9600\ndialprefix=\\c\nring=\"\"\nanswer=\"\"\n");
  sh("mkdir -p '" + n.dir + "/beta/home/out'");
  n.queue("up", static_cast<size_t>(size), 1);
  Call up = stdiocall(n);
  std::string out = n.dir + "/beta/home/out/down";
  writefile(out, randombytes(static_cast<size_t>(size), 11));
  sh("cd '" + n.dir + "/beta/home/out' && VELKSYSRC='" + n.sysrc("beta") + "' '" + BIN +
     "/uuqueue' -d down 'alpha!~/in/' > /dev/null");
  Call down = stdiocall(n);
  bool arrived = readfile(n.dir + "/alpha/pub/in/down") == readfile(out);
  double mb = size / MB;
  std::printf("  g, answerer on standard input, %.1f MB each way (whole calls):\n", mb);
  std::printf("    caller -> answerer %.3f s = %.2f MB/s; answerer -> caller %.3f s = %.2f MB/s "
              "= %.0f %% of the other way (goal: about the same)%s\n",
              up.seconds, mb / up.seconds, down.seconds, mb / down.seconds, 100 * up.seconds / down.seconds,
              up.ok && down.ok && arrived ? "" : "  FAILED");
}

void loopback(const std::string &top, const Sizes &z) {
  double mb = z.loopbig / MB;
  Call plain = plainstream(static_cast<size_t>(z.loopbig), 0, 0);
  sh("mkdir -p '" + top + "/sync'");
  double disk = writesync(top + "/sync", static_cast<size_t>(z.loopbig));
  std::printf("loopback TCP, no relay, %.0f MB:\n", mb);
  std::printf("  plain socket copy: %.3f s = %.1f MB/s, cpu per MB: writer %.4f s, reader %.4f s\n",
              plain.seconds, mb / plain.seconds, plain.cpualpha / mb, plain.cpubeta / mb);
  std::printf("  writing and syncing the file alone (the receiver does, the copy does not): %.3f s\n", disk);
  for (const char *p : {"t", "e"}) {
    Nodes n(top + "/loop", p);
    n.queue("one", 1, 1);
    Call one = call(n, 0, 0);
    n.queue("big", static_cast<size_t>(z.loopbig), 1);
    Call big = call(n, 0, 0);
    double data = big.seconds - one.seconds;
    std::printf("  %s: data phase %.3f s = %.1f MB/s (%.0f %% of the plain copy), cpu per MB: caller %.4f s, answerer %.4f s%s\n",
                p, data, mb / data, 100 * plain.seconds / data, (big.cpualpha - one.cpualpha) / mb,
                (big.cpubeta - one.cpubeta) / mb, big.ok && one.ok ? "" : "  FAILED");
  }
  gstdio(top, z.gstdio);
}
void oversized(const Nodes &n, double rtt);

// The i protocol through the relay: a 16 MB file against i's own window
// bound (16 packets of 1024 bytes per round trip, below the relay's rate),
// processor time per MB of each side, and 2 KB files one way beside t in
// the same run.
void iproto(const std::string &top, const Sizes &z) {
  const double rtt = 2 * LATENCYMS / 1000.0, bound = 16 * 1024 / rtt;
  std::printf("i through the relay: window bound 16 x 1024 bytes per %.0f ms round trip = %.0f bytes/s\n",
              rtt * 1000, bound);
  Nodes n(top + "/i", "i");
  n.queue("one", 1, 1);
  Call one = call(n, RATE, LATENCYMS);
  std::printf("  i 1-byte call: %.3f s (subtracted below)%s\n", one.seconds, one.ok ? "" : "  FAILED");
  n.queue("big", static_cast<size_t>(z.big), 1);
  Call big = call(n, RATE, LATENCYMS);
  double data = big.seconds - one.seconds, mb = z.big / MB;
  bool intact = readfile(n.dir + "/beta/pub/in/big0") == randombytes(static_cast<size_t>(z.big),
                                                                       static_cast<unsigned>(z.big));
  std::printf("  i %5.1f MB: data phase %.2f s = %.0f bytes/s = %.1f %% of the window bound (goal >= 90 %%)%s\n",
              mb, data, z.big / data, 100 * z.big / data / bound, big.ok && intact ? "" : "  FAILED");
  std::printf("      cpu per MB: caller %.4f s, answerer %.4f s (goal <= 0.020)\n",
              (big.cpualpha - one.cpualpha) / mb, (big.cpubeta - one.cpubeta) / mb);
  smallfiles(n, z.files, z.filesize, one);
  Nodes t(top + "/t", "t");
  t.queue("one", 1, 1);
  Call tone = call(t, RATE, LATENCYMS);
  smallfiles(t, z.files, z.filesize, tone);
  // Files per second: i one way and both ways at once, beside t one way.
  long nf = z.mixfiles, size = z.filesize;
  t.queue("rate", static_cast<size_t>(size), static_cast<int>(nf));
  Call trate = call(t, RATE, LATENCYMS);
  n.queue("rate", static_cast<size_t>(size), static_cast<int>(nf));
  Call irate = call(n, RATE, LATENCYMS);
  n.queue("both", static_cast<size_t>(size), static_cast<int>(nf / 2));
  n.queue("back", static_cast<size_t>(size), static_cast<int>(nf / 2), "beta", "alpha");
  Call iboth = call(n, RATE, LATENCYMS);
  double tfps = nf / (trate.seconds - tone.seconds), ifps = nf / (irate.seconds - one.seconds);
  double bfps = 2 * (nf / 2) / (iboth.seconds - one.seconds);
  // The window bound: a side has at most 16 packets unacknowledged per
  // round trip.  A file sent takes its command, its data packets and the
  // empty end (s); a file received takes SY and CY (r).  One way: 16 / s
  // files per round trip; both ways at once each side carries s + r per
  // pair of files: 2 x 16 / (s + r), i.e. 2s / (s + r) times one way.
  double s = 2 + static_cast<double>((size + 1023) / 1024), r = 2;
  std::printf("  files per second, %ld x %ld bytes (call set-up subtracted):\n", nf, size);
  std::printf("      t one way %.1f; i one way %.1f = %.1f x t (goal >= 6); i's window bound %.1f\n%s", tfps,
              ifps, ifps / tfps, 16 / s / rtt, trate.ok && irate.ok ? "" : "      FAILED\n");
  std::printf("      i %ld each way at once %.1f = %.2f x i one way (goal >= 1.8; the window's bound "
              "2s/(s+r) = %.2f with s = %.0f packets per file sent, r = %.0f per file received)%s\n",
              nf / 2, bfps, bfps / ifps, 2 * s / (s + r), s, r, iboth.ok ? "" : "  FAILED");
}

// The call set-up and hang-up: a whole call that moves one byte with t,
// on the loopback (bound 0.15 s) and through the relay (bound 12 round
// trips).  Five calls each; the median beside its bound, every call shown.
void setup(const std::string &top) {
  Nodes n(top + "/setup", "t");
  const double rtt = 2 * LATENCYMS / 1000.0;
  std::printf("1-byte call with t, whole (alpha's start to its end), 5 calls each:\n");
  for (bool relay : {false, true}) {
    std::vector<double> t;
    bool ok = true;
    for (int i = 0; i < 5; i++) {
      n.queue("one", 1, 1);
      Call c = relay ? call(n, RATE, LATENCYMS) : call(n, 0, 0);
      t.push_back(c.seconds);
      ok = ok && c.ok;
    }
    std::string all;
    for (double v : t) all += " " + std::to_string(v).substr(0, 5);
    std::sort(t.begin(), t.end());
    if (relay)
      std::printf("  through the relay: median %.3f s = %.1f round trips (bound 12 = %.2f s); calls:%s%s\n",
                  t[2], t[2] / rtt, 12 * rtt, all.c_str(), ok ? "" : "  FAILED");
    else
      std::printf("  loopback: median %.3f s (bound 0.150 s); calls:%s%s\n", t[2], all.c_str(),
                  ok ? "" : "  FAILED");
  }
  oversized(n, rtt);
}

// A file over the receiver's maxfilesize, through the relay: refused by
// its S command's size before any data, so the call costs about one round
// trip (the S and its SN7) more than a call with no work at all.  Medians
// of 5 calls.
void oversized(const Nodes &n, double rtt) {
  std::string config = n.sysrc("beta");
  std::string saved = readfile(config);
  writefile(config, saved + "maxfilesize=64K\n");
  std::vector<double> one, big;
  bool ok = true;
  std::string blog = n.dir + "/beta/spool/uucico.log";
  size_t before = readfile(blog).size();
  for (int i = 0; i < 5; i++) {
    Call a = call(n, RATE, LATENCYMS);
    n.queue("over", 1 << 20, 1);
    Call b = call(n, RATE, LATENCYMS);
    one.push_back(a.seconds);
    big.push_back(b.seconds);
    ok = ok && a.ok && b.ok;
  }
  writefile(config, saved);
  std::string log = readfile(blog).substr(before);
  size_t refused = 0;
  for (size_t at = log.find("more than the 65536 allowed, refused"); at != std::string::npos;
       at = log.find("more than the 65536 allowed, refused", at + 1))
    refused++;
  std::sort(one.begin(), one.end());
  std::sort(big.begin(), big.end());
  std::printf("  1 MB file over maxfilesize (64 KB): median %.3f s against %.3f s for a call with no work = %.1f round trips "
              "more (goal: about 1, no data); refused before its data %zu of 5 times%s\n",
              big[2], one[2], (big[2] - one[2]) / rtt, refused, ok ? "" : "  FAILED");
}
}  // namespace

int main(int argc, char **argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bool looponly = argc > 1 && std::strcmp(argv[1], "--loopback") == 0;
  bool setuponly = argc > 1 && std::strcmp(argv[1], "--setup") == 0;
  bool ionly = argc > 1 && std::strcmp(argv[1], "--iproto") == 0;
  signal(SIGPIPE, SIG_IGN);
  Sizes z{envsize("BENCH_BIG", 16L << 20),    envsize("BENCH_FILES", 2000),
          envsize("BENCH_FILESIZE", 2048),    envsize("BENCH_G_BIG", 256L << 10),
          envsize("BENCH_G_FILES", 100),      envsize("BENCH_LOOP_BIG", 64L << 20),
          envsize("BENCH_G_STDIO", 3L << 19), envsize("BENCH_MIXFILES", 200)};
  if (quick) {
    z.files /= 10;
    z.gfiles /= 10;
  }
  char tmpl[] = "/tmp/velk-bench-tcp-XXXXXX";
  std::string top = mkdtemp(tmpl);
  if (setuponly) {
    setup(top);
    sh("rm -rf '" + top + "'");
    return 0;
  }
  if (ionly) {
    if (argc > 2 && std::strcmp(argv[2], "--quick") == 0) z.files /= 10;
    iproto(top, z);
    sh("rm -rf '" + top + "'");
    return 0;
  }
  if (looponly) {
    loopback(top, z);
    sh("rm -rf '" + top + "'");
    return 0;
  }
  std::printf("relay: %d ms each way, %.1f MB/s (round trip %d ms)\n", LATENCYMS, RATE / 1e6, 2 * LATENCYMS);
  Call plain = plainstream(static_cast<size_t>(z.big), RATE, LATENCYMS);
  std::printf("  plain stream %5.1f MB: %6.3f s = %6.2f MB/s%s\n", z.big / MB, plain.seconds,
              z.big / MB / plain.seconds, plain.ok ? "" : "  FAILED");
  for (const char *p : {"t", "e", "g"}) {
    Nodes n(top, p);
    n.queue("one", 1, 1);
    Call one = call(n, RATE, LATENCYMS);
    std::printf("  %s 1-byte call: %.3f s (subtracted below)%s\n", p, one.seconds, one.ok ? "" : "  FAILED");
    if (p[0] == 'g') {
      gwindow(n, z.gbig, one);
      smallfiles(n, z.gfiles, z.filesize, one);
    } else {
      largefile(n, z, one, plain, RATE, LATENCYMS);
      smallfiles(n, z.files, z.filesize, one);
    }
  }
  loopback(top, z);
  sh("rm -rf '" + top + "'");
  return 0;
}
