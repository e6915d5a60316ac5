// The field peer's g link: the start-up as systems in the field run it,
// and a plain sliding window for the data.
//
// Start-up: each of INITA, INITB and INITC in turn is sent and the same
// kind is awaited.  INITA goes again every `initaseconds`, and before each
// resend everything received so far is thrown away; INITB and INITC go
// again after `timeout` seconds.  Packets of another kind are ignored
// while a kind is awaited.  With `dropfirstinita` the first INITA that
// arrives is thrown away too, as when it came before the peer listened.
//
// Data: sequence numbers 1, 2, ... modulo 8; at most `window` packets
// unacknowledged (the smaller of our INITA and theirs); every data packet
// received in order is answered RR, one out of order or damaged RJ; RJ
// sends everything unacknowledged again, and so does a silence of
// `timeout` seconds.  Packets we send have the size the other side asked
// for in its INITB.  With `ackdelayms` the RR waits that long, so that a
// sender that does not keep to the window shows: more packets in sequence
// than the window without an acknowledgement is written as a deviation.
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "gframe.h"
#include "peerline.h"

namespace fieldpeer {

struct GSettings {
  int window = 3;         // offered in our INITA, 1 to 7
  int sizecode = 1;       // offered in our INITB: 32 << code bytes
  int initaseconds = 3;   // INITA resend interval
  bool dropfirstinita = false;
  int timeout = 5;        // seconds before INITB/INITC or data go again
  int retries = 10;       // resends without progress before giving up
  int ackdelayms = 0;     // hold RR back this long (more packets may come)
};

class GLink {
 public:
  GLink(PeerLine &line, const GSettings &settings) : line_(line), set_(settings) {}

  bool open();
  // One data packet of at most size() bytes; false when the link failed.
  bool send(const std::string &payload);
  // The next data packet in sequence.
  bool receive(std::string *payload);
  // Sends CLOSE and waits for the other side's; false when none came.
  bool close();

  size_t size() const { return size_; }
  int inita_sent() const { return initasent_; }

 private:
  bool phase(int kind, int param, int seconds, bool discard, int *got);
  bool waitpacket(GPacket *p, long deadline);
  bool service();
  void handle(const GPacket &p);
  void acknowledge(int y);
  void resend();
  void put(const std::string &bytes) { line_.send(bytes); }
  void sendack();

  PeerLine &line_;
  GSettings set_;
  GReader reader_;
  int window_ = 1;
  size_t size_ = 64;
  int initasent_ = 0;
  bool droppedinita_ = false;
  int nextseq_ = 1;
  int lastrecv_ = 0;
  int stalls_ = 0;
  bool remoteclosed_ = false;
  int unackedin_ = 0;     // packets received in sequence since our last acknowledgement
  long ackdue_ = 0;       // when the held RR goes (0: none held)
  bool overrun_ = false;
  std::deque<std::pair<int, std::string>> unacked_;
  std::deque<std::string> arrived_;
};

}  // namespace fieldpeer
