// Mail throughput, per message, beside baselines measured in the same run
// (bench/mail.sh drives it over two nodes):
//
//   bench_mail queue N CONFIG UUX MESSAGE
//       N runs of "uux -r -n -z -aSENDER - beta!rmail (bob@beta.example)"
//       as Postfix's pipe starts them (a process each, the message on
//       standard input), beside N times creating, writing and syncing the
//       three files such a job makes (data, execution and work file) with
//       plain system calls.
//   bench_mail execbase N DIR
//       N times one fork and exec of /bin/true plus the removal of a job's
//       three files (execution file, caller record, data file, written and
//       synced beforehand as received files are): what executing a job
//       cannot do without.
// (The recording submission the jobs run is mailrecord.c.)
// Prints milliseconds per message.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

double nowms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int spawnwait(const std::vector<std::string> &args, int in) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writesynced(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

int queue(int n, const char *config, const char *uux, const char *message) {
  setenv("VELKSYSRC", config, 1);
  int in = open(message, O_RDONLY);
  if (in < 0) return 1;
  // The baseline: the same three files, written and synced, in a directory
  // of the same file system; one baseline job after each uux run, so that
  // both see the same load of a shared machine.
  std::string dir = std::string(config) + ".base";
  mkdir(dir.c_str(), 0700);
  std::string data(4096, 'x'), xfile(110, 'x'), work(100, 'x');
  double uuxtotal = 0, basetotal = 0;
  for (int i = 0; i < n; i++) {
    lseek(in, 0, SEEK_SET);
    double t0 = nowms();
    if (spawnwait({uux, "-r", "-n", "-z", "-aalice@alpha.example", "-", "beta!rmail", "(bob@beta.example)"}, in) != 0) {
      std::fprintf(stderr, "uux failed at message %d\n", i);
      return 1;
    }
    double t1 = nowms();
    std::string p = dir + "/" + std::to_string(i);
    if (!writesynced(p + ".d", data) || !writesynced(p + ".x", xfile) || !writesynced(p + ".c", work)) return 1;
    uuxtotal += t1 - t0;
    basetotal += nowms() - t1;
  }
  double uuxms = uuxtotal / n, basems = basetotal / n;
  for (int i = 0; i < n; i++)
    for (const char *e : {".d", ".x", ".c"}) unlink((dir + "/" + std::to_string(i) + e).c_str());
  rmdir(dir.c_str());
  std::printf("queueing: uux %.2f ms per message; baseline (three files written and synced) %.2f ms; ratio %.2f (goal <= 1.5)\n",
              uuxms, basems, uuxms / basems);
  return 0;
}

int execbase(int n, const char *dir) {
  // The files removed are like a received job's, written and synced as the
  // receiving side leaves them (not timed).
  std::string data(4096, 'x'), small(110, 'x');
  for (int i = 0; i < n; i++) {
    std::string p = std::string(dir) + "/b" + std::to_string(i);
    if (!writesynced(p + ".x", small) || !writesynced(p + ".w", small.substr(0, 13)) ||
        !writesynced(p + ".d", data))
      return 1;
  }
  double t0 = nowms();
  for (int i = 0; i < n; i++) {
    spawnwait({"/bin/true"}, -1);
    std::string p = std::string(dir) + "/b" + std::to_string(i);
    for (const char *e : {".x", ".w", ".d"}) unlink((p + e).c_str());
  }
  std::printf("%.3f\n", (nowms() - t0) / n);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], "queue") == 0) return queue(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
  if (argc == 4 && std::strcmp(argv[1], "execbase") == 0) return execbase(std::atoi(argv[2]), argv[3]);
  std::fprintf(stderr, "usage: bench_mail queue N CONFIG UUX MESSAGE | execbase N DIR\n");
  return 64;
}
