// Both ends of a real conversation: this process places the call, a forked
// child answers; the line is a socket pair and the protocol a real driver
// from the protocol table.  Each side has its own spool and public
// directory under one temporary tree.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "call/dcp.h"
#include "line/serial.h"
#include "xferfixture.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 5)) & 0xFF);
  return s;
}

const ProtocolDriver *driver(char letter) {
  for (const ProtocolDriver *p = protocols; p->letter != 0; p++)
    if (p->letter == letter) return p;
  return nullptr;
}

class TwoEnds : public XferTest, public ::testing::WithParamInterface<char> {
 protected:
  // The answering side "kestrel": its tree is top/k, the caller "osprey".
  std::string kspool, kpub;

  // Opening a line empties it: each end says when its line is open, and
  // the caller speaks only once both are.
  int ready[2] = {-1, -1};

  [[noreturn]] void answer(int fd) {
    signal(SIGPIPE, SIG_IGN);
    if (chdir(kspool.c_str()) != 0) _exit(90);
    settings.spooldir = kspool;
    settings.nodename = "kestrel";
    settings.pubdir = kpub;
    settings.packettimeout = 2;
    FILE *log = fopen((top + "/k/log").c_str(), "w");
    logstate.stream = log;
    logstate.echo = false;
    logstate.debuglevel = 1;
    resetxfer();
    resetcurrentcall();
    snprintf(currentcall.remotename, sizeof currentcall.remotename, "osprey");
    host.name = "osprey";
    security.pubdir = kpub;
    security.sendfiles = true;
    security.dirlist = {DirAccess{kpub, READ, 1}, DirAccess{kpub, WRITE, 1}};
    currentcall.hostp = &host;
    currentcall.cursecurity = &security;
    currentcall.callstats.connected = 1;
    curproto = *driver(GetParam());
    runstate.role = 0;  // the answering side (i's caller bit)
    openlinefd(fd, "kestrel", 38400, true);
    if (write(ready[1], "k", 1) != 1) _exit(92);
    char end = process(0);
    closeline();
    fclose(log);
    _exit(end == 'J' ? 0 : 91);
  }
};

TEST_P(TwoEnds, FilesBothWaysRequestAndRoleSwap) {
  kspool = top + "/k/spool";
  kpub = top + "/k/pub";
  ASSERT_EQ(system(("mkdir -p '" + kspool + "/osprey/C' '" + kpub + "/in' '" + kpub + "/out' '" +
                    pub + "/in' '" + top + "/got'")
                       .c_str()),
            0);
  // Our work: a file of several blocks from the spool, an empty file sent
  // as itself, and a request for one of kestrel's files.
  std::string big = pattern(1000, 1), theirs = pattern(200, 2), back = pattern(64, 3);
  queuework("C.kestrelA0001", "S /home/alice/big ~/in/big osprey -c D.abc\n"
                              "S " + top + "/empty ~/in/empty osprey - D.0\n"
                              "R ~/out/theirs " + top + "/got/ osprey -\n");
  writefile(spool + "/kestrel/D.abc", big);
  writefile(top + "/empty", "");
  writefile(kpub + "/out/theirs", theirs);
  // kestrel's work, sent once the roles have swapped.
  writefile(kspool + "/osprey/C/C.ospreyA0001", "S " + kpub + "/out/back ~/in/back kestrel - D.0\n");
  writefile(kpub + "/out/back", back);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(sv[0]);
    answer(sv[1]);
  }
  close(sv[1]);
  signal(SIGPIPE, SIG_IGN);
  settings.packettimeout = 2;
  curproto = *driver(GetParam());
  runstate.role = 1;
  openlinefd(sv[0], "osprey", 38400, true);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(process(1), 'J');
  closeline();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_TRUE(readfile(kpub + "/in/big") == big);
  EXPECT_TRUE(exists(kpub + "/in/empty"));
  EXPECT_EQ(readfile(kpub + "/in/empty"), "");
  EXPECT_TRUE(readfile(top + "/got/theirs") == theirs);
  EXPECT_TRUE(readfile(pub + "/in/back") == back);
  EXPECT_FALSE(exists(spool + "/kestrel/D.abc"));
  EXPECT_EQ(listdir(spool + "/kestrel/C"), std::vector<std::string>{});
  EXPECT_EQ(listdir(kspool + "/osprey/C"), std::vector<std::string>{});
  EXPECT_EQ(currentcall.callstats.filessent, 2);
  EXPECT_EQ(currentcall.callstats.filesrecv, 2);
  // One job at a time swaps roles for kestrel's work; with channels
  // kestrel starts its job while ours run.
  if (GetParam() == 'i')
    EXPECT_TRUE(logged("(2) multiplex: up to 7 jobs of ours at once"));
  else
    EXPECT_TRUE(logged("(2) sbreak: Switch into slave mode"));
  if (HasFailure()) ADD_FAILURE() << logtext() << "\nkestrel:\n" << readfile(top + "/k/log");
}

INSTANTIATE_TEST_SUITE_P(Protocols, TwoEnds, ::testing::Values('g', 'f', 't', 'e', 'i'));

}  // namespace
