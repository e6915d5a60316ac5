// Two "g" engines talking: this process and a forked peer, over a socket
// pair, a pseudo-terminal pair, or a relay that damages the line.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "proto/glink.h"
#include "proto/protocol.h"
#include "test_gline.h"
#include "test_grelay.h"

namespace {

uint8_t filebyte(size_t length, size_t i) { return static_cast<uint8_t>((i * 131 + length * 7 + (i >> 6)) & 0xFF); }

uint64_t fnv(const uint8_t *p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

uint64_t filehash(size_t length) {
  uint64_t h = fnv(nullptr, 0);
  for (size_t i = 0; i < length; i++) {
    uint8_t b = filebyte(length, i);
    h = fnv(&b, 1, h);
  }
  return h;
}

// The peer: echoes messages; "F<n>" receives a file and answers
// "D <bytes> <hash> <damaged> <checksum-mismatch>"; "S" answers with its
// link statistics; "Q" closes.
int peer() {
  if (gopenpk() != 0) return 2;
  char msg[MSGBUF];
  for (;;) {
    if (grdmsg(msg) != 0) return 3;
    char reply[MSGBUF];
    if (msg[0] == 'F') {
      size_t expect = strtoul(msg + 1, nullptr, 10), got = 0;
      uint64_t h = fnv(nullptr, 0);
      int damaged = 0, badsum = 0;
      for (;;) {
        char buf[65];
        int16_t len;
        if (ggetpkt(buf, &len) != 0) return 4;
        if (len == 0) break;
        uint8_t want[64];
        for (int i = 0; i < len; i++) want[i] = filebyte(expect, got + static_cast<size_t>(i));
        if (memcmp(want, buf, static_cast<size_t>(len)) != 0) {
          damaged++;
          if (len != 64 || gchecksum(want, 64) != gchecksum(reinterpret_cast<uint8_t *>(buf), 64)) badsum++;
        }
        h = fnv(reinterpret_cast<uint8_t *>(buf), static_cast<size_t>(len), h);
        got += static_cast<size_t>(len);
      }
      snprintf(reply, sizeof reply, "D %zu %llx %d %d", got, static_cast<unsigned long long>(h), damaged, badsum);
    } else if (msg[0] == 'S') {
      snprintf(reply, sizeof reply, "R %d %d %d", glink.stats.resent, glink.stats.nakssent, glink.stats.timeouts);
    } else if (msg[0] == 'Q') {
      gclosepk();
      return 0;
    } else {
      snprintf(reply, sizeof reply, "%s", msg);
    }
    if (gwrmsg(reply) != 0) return 5;
  }
}

// Opening a line empties what has arrived on it, so both ends open their
// lines before either speaks: the peer opens and says so on `ready`, then
// waits for `go`, which this side sends once its own line is open.
struct Gate {
  int ready[2], go[2];
  Gate() {
    if (pipe(ready) != 0 || pipe(go) != 0) abort();
  }
  ~Gate() {
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  }
};

// Seconds before an unacknowledged packet goes again, on both ends.  A
// damaged line needs it short to get on; on a clean line nothing is ever
// resent, and the clock counts in whole seconds, so one second may pass as
// a moment of scheduling delay on a loaded machine.
int resendafter = 1;

pid_t startpeer(int fd, int other, const Gate &gate) {
  pid_t pid = fork();
  if (pid == 0) {
    // The far end may be gone by the time the last CLOSE goes out.
    signal(SIGPIPE, SIG_IGN);
    // A peer left waiting for a partner that gave up must not outlive it.
    alarm(90);
    if (other >= 0) close(other);
    freshstate();
    settings.packettimeout = static_cast<int16_t>(resendafter);
    settings.porttimeout = 5;
    openlinefd(fd, "peer", 9600, true);
    char c = 0;
    if (write(gate.ready[1], &c, 1) != 1 || read(gate.go[0], &c, 1) != 1) _exit(6);
    _exit(peer());
  }
  close(fd);
  return pid;
}

struct Outcome {
  bool ok = true;
  int peerstatus = -1;
  int peerresent = 0, resent = 0;
  int damaged = 0, badsum = 0;
};

int windowwanted = 7;

// The conversation from this side: messages echoed, files sent and their
// digest compared.  With bitflips the data may arrive damaged; then only
// the checksum rule is checked.  lossy: the line may lose or damage bytes.
void talk(int fd, const Gate &gate, bool bitflips, bool lossy, Outcome &out) {
  signal(SIGPIPE, SIG_IGN);
  char c = 0;
  ASSERT_EQ(read(gate.ready[0], &c, 1), 1);
  settings.packettimeout = static_cast<int16_t>(resendafter);
  settings.porttimeout = 5;
  openlinefd(fd, "test", 9600, true);
  ASSERT_EQ(write(gate.go[1], &c, 1), 1);
  modemconfig.gwindowsize = static_cast<int16_t>(windowwanted);
  ASSERT_EQ(gopenpk(), 0);
  char reply[MSGBUF];
  if (!bitflips) {
    for (size_t n : {0, 1, 63, 64, 65, 130, 255}) {
      std::string msg(n, 'a');
      for (size_t i = 0; i < n; i++) msg[i] = static_cast<char>('a' + i % 26);
      ASSERT_EQ(gwrmsg(msg.c_str()), 0);
      ASSERT_EQ(grdmsg(reply), 0);
      EXPECT_EQ(std::string(reply), msg) << n;
    }
  }
  for (size_t n : bitflips ? std::vector<size_t>{16384} : std::vector<size_t>{0, 1, 63, 64, 65, 128, 4000}) {
    ASSERT_EQ(gwrmsg(("F" + std::to_string(n)).c_str()), 0);
    uint8_t block[64];
    for (size_t at = 0; at < n; at += 64) {
      size_t k = n - at < 64 ? n - at : 64;
      for (size_t i = 0; i < k; i++) block[i] = filebyte(n, at + i);
      ASSERT_EQ(gsendpkt(reinterpret_cast<char *>(block), static_cast<uint16_t>(k)), 0);
    }
    ASSERT_EQ(geofpkt(), 0);
    ASSERT_EQ(grdmsg(reply), 0);
    size_t got;
    unsigned long long h;
    int damaged, badsum;
    ASSERT_EQ(sscanf(reply, "D %zu %llx %d %d", &got, &h, &damaged, &badsum), 4) << reply;
    EXPECT_EQ(got, n);
    if (!bitflips) {
      EXPECT_EQ(h, filehash(n)) << n;
    }
    out.damaged += damaged;
    out.badsum += badsum;
  }
  ASSERT_EQ(gwrmsg("S"), 0);
  ASSERT_EQ(grdmsg(reply), 0);
  ASSERT_EQ(sscanf(reply, "R %d", &out.peerresent), 1);
  out.resent = glink.stats.resent;
  ASSERT_EQ(gwrmsg("Q"), 0);
  // Closing tears down whatever is still in flight: see "Q" arrive first.
  // The peer acknowledges it before it closes, so on a clean line the
  // acknowledgement comes first.  On a lossy line the acknowledgement may
  // be lost and the peer's CLOSE be the first word back; that CLOSE shows
  // "Q" arrived (the peer closes on "Q" only; when it gives up on its own
  // it ends with a non-zero status, which the caller checks).
  bool peerclosed = false;
  for (int i = 0; i < 10 && glink.outstanding > 0 && !peerclosed; i++) peerclosed = gmachine(1) == 1;
  if (peerclosed) {
    EXPECT_TRUE(lossy) << "the peer closed before acknowledging \"Q\" on a clean line";
    return;
  }
  EXPECT_EQ(glink.outstanding, 0);
  gclosepk();
}

void converse(int fd, pid_t pid, const Gate &gate, bool bitflips, bool lossy, Outcome &out) {
  talk(fd, gate, bitflips, lossy, out);
  // A conversation cut short ends the line now, so that the peer and the
  // relay see it end rather than wait out their alarms.  Otherwise closing
  // a pseudo-terminal's master throws away what the other side has not
  // read yet: let the peer finish first.
  if (::testing::Test::HasFatalFailure() && lineservice.open) closeline();
  int st = 0;
  waitpid(pid, &st, 0);
  if (lineservice.open) closeline();
  out.peerstatus = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(GPair, SocketPairEveryWindow) {
  resendafter = 10;
  for (int w = 1; w <= 7; w++) {
    freshstate();
    windowwanted = w;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Gate gate;
    pid_t pid = startpeer(sv[1], sv[0], gate);
    Outcome out;
    converse(sv[0], pid, gate, false, false, out);
    EXPECT_EQ(out.peerstatus, 0) << "window " << w;
    EXPECT_EQ(out.resent + out.peerresent, 0) << "window " << w;
  }
}

TEST(GPair, PseudoTerminalPair) {
  resendafter = 10;
  freshstate();
  windowwanted = 7;
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  Gate gate;
  pid_t pid = startpeer(slave, master, gate);
  Outcome out;
  converse(master, pid, gate, false, false, out);
  EXPECT_EQ(out.peerstatus, 0);
}

struct FaultCase {
  const char *name;
  RelayFaults faults;
  bool bitflips;
  bool pty;
};

void damagedline(const FaultCase &c) {
  // A damaged run that stalls ends the test as a failure within bounds
  // rather than holding the suite to its time-out.
  alarm(120);
  resendafter = 1;
  freshstate();
  windowwanted = 7;
  Relay relay(c.faults, c.pty);
  Gate gate;
  pid_t pid = startpeer(relay.end[1], relay.end[0], gate);
  Outcome out;
  converse(relay.end[0], pid, gate, c.bitflips, true, out);
  RelayCounts n = relay.finish();
  EXPECT_EQ(out.peerstatus, 0) << c.name;
  EXPECT_EQ(out.badsum, 0) << c.name;
  printf("%s: %ld dropped, %ld inserted, %ld flipped; packets resent %d here, %d by the peer; "
         "%d damaged blocks got through\n",
         c.name, n.dropped, n.inserted, n.flipped, out.resent, out.peerresent, out.damaged);
  EXPECT_GT(n.dropped + n.inserted + n.flipped, 0) << c.name;
  alarm(0);
}

// Every message and every byte arrives intact and in order.
TEST(GPair, DroppedAndInsertedBytes) {
  damagedline({"drops and inserts 1/1000", {7, 1000, 1000, 0, 0, 0}, false, false});
}

TEST(GPair, DroppedAndInsertedBytesOverPseudoTerminals) {
  damagedline({"drops and inserts 1/1000, pseudo-terminals", {8, 1000, 1000, 0, 0, 0}, false, true});
}

// A flip may pass only where the checksum cannot see it: the damaged block
// has the checksum of the block that was sent.
TEST(GPair, BitFlipsPassOnlyUnderTheSameChecksum) {
  damagedline({"bit flips 1/1000", {11, 0, 0, 1000, 0, 0}, true, false});
}

}  // namespace
