// Opening and ending a "g" link with the kinds of peer found on the wire,
// and the input that must not hold the line: repeated start-up packets,
// bytes that never form a header, acknowledgements that move nothing, and
// a line that is gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "proto/glink.h"
#include "proto/protocol.h"
#include "test_gline.h"

namespace {

const Bytes INITA7 = {0x10, 0x09, 0x6B, 0xAA, 0x3F, 0xF7};
const Bytes INITB1 = {0x10, 0x09, 0x79, 0xAA, 0x31, 0xEB};
const Bytes INITC7 = {0x10, 0x09, 0x7B, 0xAA, 0x2F, 0xF7};
const Bytes CLOSE = {0x10, 0x09, 0xA2, 0xAA, 0x08, 0x09};

// A peer that answers each start-up packet with the same kind: it sends
// INITA and, until an INITA arrives, sends it again every `resendms`; then
// INITB until an INITB arrives, then INITC until an INITC arrives.  With
// `discardonce` it throws away everything received before its first resend
// (as such a peer does when it started listening late).  It records every
// control packet the engine wrote.
class AnsweringPeer {
 public:
  AnsweringPeer(int fd, bool discardonce, int resendms) : fd_(fd), discard_(discardonce), resendms_(resendms) {
    thread_ = std::thread([this] { run(); });
  }
  ~AnsweringPeer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool opened() const { return opened_; }
  const Bytes &seen() const { return seen_; }

 private:
  using Clock = std::chrono::steady_clock;
  void send(int type) {
    Bytes p = ctlpkt(type, type == GINITB ? 1 : 7);
    (void)!write(fd_, p.data(), p.size());
  }
  void run() {
    int phase = GINITA;
    send(phase);
    auto due = Clock::now() + std::chrono::milliseconds(resendms_);
    auto end = Clock::now() + std::chrono::seconds(20);
    Bytes pending;
    while (!opened_ && Clock::now() < end) {
      int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count());
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, wait < 0 ? 0 : wait) <= 0) {
        discard_ = false;
        pending.clear();
        send(phase);
        due = Clock::now() + std::chrono::milliseconds(resendms_);
        continue;
      }
      uint8_t buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      seen_.insert(seen_.end(), buf, buf + n);
      if (discard_) continue;
      pending.insert(pending.end(), buf, buf + n);
      while (pending.size() >= 6) {
        int type = (pending[4] >> 3) & 7;
        pending.erase(pending.begin(), pending.begin() + 6);
        if (type != phase) continue;
        if (phase == GINITC) {
          opened_ = true;
          break;
        }
        phase = phase == GINITA ? GINITB : GINITC;
        send(phase);
        due = Clock::now() + std::chrono::milliseconds(resendms_);
      }
    }
  }
  int fd_;
  bool discard_;
  int resendms_;
  std::atomic<bool> opened_{false};
  Bytes seen_;
  std::thread thread_;
};

// The peer that threw our INITA away resends its own after 3 s; the link
// must open on that resend, not on a time-out of ours (packettimeout 10 s).
TEST(GStartUp, PeerAnsweringInitWithInitOpens) {
  struct Case {
    const char *name;
    bool discardonce;
    Bytes wire;  // what we send
  } cases[] = {
      {"discards our first INITA", true, cat({INITA7, INITB1, INITA7, INITB1, INITC7})},
      {"hears our first INITA", false, cat({INITA7, INITB1, INITC7})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PeerLine line;
    settings.packettimeout = 10;
    AnsweringPeer peer(line.peer, c.discardonce, 3000);
    ASSERT_EQ(gopenpk(), 0);
    peer.join();
    EXPECT_TRUE(peer.opened());
    EXPECT_EQ(peer.seen(), c.wire);
    EXPECT_EQ(glink.stats.timeouts + glink.stats.invalidtypes, 0);
    EXPECT_EQ(glink.window, 7);
  }
}

// A peer that answers INITA with INITB still sees exactly INITA, INITB, INITC,
// also when its answers arrive together with its own INITA.
TEST(GStartUp, PeerAnsweringInitaWithInitbOpens) {
  PeerLine line;
  line.put(cat({ctlpkt(GINITA, 3), ctlpkt(GINITB, 1), ctlpkt(GINITC, 3)}));
  ASSERT_EQ(gopenpk(), 0);
  EXPECT_EQ(line.take(), cat({INITA7, INITB1, ctlpkt(GINITC, 3)}));
  EXPECT_EQ(glink.window, 3);
}

// Start-up packets that never lead to INITC, and bytes that never form a
// header, end the start-up at the error limit instead of holding the line.
TEST(GStartUp, FloodsEndAtTheErrorLimit) {
  struct Case {
    const char *name;
    Bytes unit;   // sent over and over
  } cases[] = {
      {"INITA without end", ctlpkt(GINITA, 7)},
      {"INITB without end", ctlpkt(GINITB, 1)},
      {"INITA and INITB without INITC", cat({ctlpkt(GINITA, 7), ctlpkt(GINITB, 1)})},
      {"bytes without a header", text("no header in these bytes at all ")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PeerLine line;
    LogCapture log;
    settings.maximumerrors = 3;
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      while (!stop) {
        (void)!send(line.peer, c.unit.data(), c.unit.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        line.take();
      }
    });
    EXPECT_EQ(gopenpk(), -1);
    stop = true;
    flood.join();
    EXPECT_TRUE(log.has("gopenpk: Consecutive error limit of 3 exceeded")) << log.text();
  }
}

// A peer that went away: the start-up, a wait for data and the close end
// at once, with one log line, and no CLOSE is written to nobody.
TEST(GLineGone, EndsAtOnceInEveryState) {
  {
    PeerLine line;
    LogCapture log;
    settings.packettimeout = 30;
    shutdown(line.peer, SHUT_WR);
    EXPECT_EQ(gopenpk(), -1);
    EXPECT_EQ(line.take(), INITA7);
    EXPECT_TRUE(log.has("gopenpk: the line is gone")) << log.text();
  }
  {
    PeerLine line;
    LogCapture log;
    line.put(cat({ctlpkt(GINITA, 7), ctlpkt(GINITB, 1), ctlpkt(GINITC, 7)}));
    ASSERT_EQ(gopenpk(), 0);
    line.take();
    settings.packettimeout = 30;
    shutdown(line.peer, SHUT_WR);
    char buf[65];
    int16_t len;
    EXPECT_EQ(ggetpkt(buf, &len), -1);
    EXPECT_EQ(line.take(), Bytes());
    EXPECT_TRUE(log.has("gmachine: the line is gone")) << log.text();
    EXPECT_FALSE(log.has("Remote host failed to respond"));
  }
}

// After the last HY some peers drop the line without closing the link: the
// close ends at once, logged at level 4 only, without CLOSE resends.
TEST(GLineGone, CloseAfterThePeerHungUpIsQuiet) {
  struct Case {
    const char *name;
    bool before;  // the line is gone before the close starts
  } cases[] = {{"gone before the close", true}, {"gone during the close", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PeerLine line;
    LogCapture log(4);
    line.put(cat({ctlpkt(GINITA, 7), ctlpkt(GINITB, 1), ctlpkt(GINITC, 7)}));
    ASSERT_EQ(gopenpk(), 0);
    line.take();
    settings.packettimeout = 30;
    std::thread drop;
    if (c.before)
      shutdown(line.peer, SHUT_WR);
    else
      drop = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shutdown(line.peer, SHUT_WR);
      });
    EXPECT_EQ(gclosepk(), 0);
    if (drop.joinable()) drop.join();
    EXPECT_EQ(line.take(), c.before ? Bytes() : CLOSE);
    EXPECT_TRUE(log.has("(4) gclosepk: the line is gone") || log.has("(4) gmachine: the line is gone")) << log.text();
    EXPECT_EQ(log.text().find("(1) "), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("(0) "), std::string::npos) << log.text();
  }
}

// Acknowledgements that retire nothing count as errors: a stream of them
// closes the link instead of writing a log line each for ever.
TEST(GFlood, AcknowledgementsThatMoveNothingCloseTheLink) {
  PeerLine line;
  LogCapture log;
  line.put(cat({ctlpkt(GINITA, 7), ctlpkt(GINITB, 1), ctlpkt(GINITC, 7)}));
  ASSERT_EQ(gopenpk(), 0);
  settings.maximumerrors = 4;
  ASSERT_EQ(gsendpkt("a", 1), 0);
  line.take();
  Bytes rr5 = ctlpkt(GRR, 5);
  line.put(cat({rr5, rr5, rr5, rr5, rr5, rr5}));
  EXPECT_EQ(gmachine(0), 1);
  EXPECT_TRUE(log.has("gmachine: Consecutive error limit of 4 exceeded")) << log.text();
}

// Start-up packets that cross our INITC are ignored while few; they do not
// count as errors, so the transfer after them is clean.
TEST(GFlood, LateStartUpPacketsAreIgnored) {
  PeerLine line;
  line.put(cat({ctlpkt(GINITA, 7), ctlpkt(GINITB, 1), ctlpkt(GINITC, 7)}));
  ASSERT_EQ(gopenpk(), 0);
  line.take();
  line.put(cat({ctlpkt(GINITB, 1), ctlpkt(GINITC, 7), datapkt(1, 0, text("x"))}));
  char buf[65];
  int16_t len;
  ASSERT_EQ(ggetpkt(buf, &len), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "x");
  EXPECT_EQ(glink.errors, 0);
}
}  // namespace
