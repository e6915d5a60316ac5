// A scripted remote for the transfer conversation: the current-protocol
// slots are pointed at functions that serve the remote's messages and data
// packets from queues and write everything that happens on the "wire" into
// a transcript.  An empty queue means the line is lost (-1).
//
// Transcript entries:
//   "open" "close" "file"        openpk, closepk, filepkt
//   "> TEXT"  "< TEXT"            a message we sent / we read (a TEXT of more
//                                 than MSGBUF - 1 characters is read as
//                                 MSGTOOLONG, its beginning in the buffer)
//   "data N"                      sendpkt with N bytes
//   "pkt N" "pkt eof" "pkt R"     getpkt: N bytes, end of file, resend (-2)
//   "eof R"                       eofpkt returning R
//   "lost"                        a read or write found the line gone
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "proto/protocol.h"

struct FakePeer {
  int openresult = 0;
  std::deque<std::string> messages;   // what rdmsg returns, in order
  struct Packet {
    int result;        // 0, -1 or -2
    std::string data;  // empty with result 0: end of file
  };
  std::deque<Packet> packets;         // what getpkt returns
  std::deque<int> eofresults;         // what eofpkt returns
  int sendbudget = -1;                // data packets before sendpkt fails
  std::vector<std::string> wire;
  std::string sentdata;               // every byte given to sendpkt
  std::function<void()> onpacket;     // runs at each getpkt
  // Runs at each message read or written, with its transcript entry.
  std::function<void(const std::string &)> onmessage;
};

inline FakePeer peer;

namespace fakepeer {

inline int getpkt(char *data, int16_t *len) {
  if (peer.onpacket) peer.onpacket();
  if (peer.packets.empty()) {
    peer.wire.push_back("lost");
    return -1;
  }
  FakePeer::Packet p = peer.packets.front();
  peer.packets.pop_front();
  if (p.result != 0) {
    peer.wire.push_back(p.result == -2 ? "pkt R" : "lost");
    return p.result;
  }
  memcpy(data, p.data.data(), p.data.size());
  *len = static_cast<int16_t>(p.data.size());
  peer.wire.push_back(p.data.empty() ? "pkt eof" : "pkt " + std::to_string(p.data.size()));
  return 0;
}

inline int sendpkt(const char *data, uint16_t len) {
  if (peer.sendbudget == 0) {
    peer.wire.push_back("lost");
    return -1;
  }
  if (peer.sendbudget > 0) peer.sendbudget--;
  peer.sentdata.append(data, len);
  peer.wire.push_back("data " + std::to_string(len));
  return 0;
}

inline int openpk() {
  blocksize = 64;
  peer.wire.push_back("open");
  return peer.openresult;
}

inline int closepk() {
  peer.wire.push_back("close");
  return 0;
}

inline int rdmsg(char *msg) {
  if (peer.messages.empty()) {
    peer.wire.push_back("lost");
    return -1;
  }
  std::string m = peer.messages.front();
  peer.messages.pop_front();
  if (peer.onmessage) peer.onmessage("< " + m);
  snprintf(msg, MSGBUF, "%s", m.c_str());
  peer.wire.push_back("< " + m);
  // As the protocols do: a longer message is read whole and discarded.
  return m.size() > static_cast<size_t>(MSGBUF - 1) ? MSGTOOLONG : 0;
}

inline int wrmsg(const char *msg) {
  if (peer.onmessage) peer.onmessage(std::string("> ") + msg);
  peer.wire.push_back(std::string("> ") + msg);
  return 0;
}

inline int eofpkt() {
  int r = -1;
  if (!peer.eofresults.empty()) {
    r = peer.eofresults.front();
    peer.eofresults.pop_front();
  }
  peer.wire.push_back("eof " + std::to_string(r));
  return r;
}

inline int filepkt() {
  peer.wire.push_back("file");
  return 0;
}

}  // namespace fakepeer

// A fresh peer plugged into the current-protocol slots.
inline void plugfakepeer() {
  peer = FakePeer();
  curproto = ProtocolDriver{'z',          fakepeer::getpkt, fakepeer::sendpkt,
                            fakepeer::openpk, fakepeer::closepk, fakepeer::rdmsg,
                            fakepeer::wrmsg, fakepeer::eofpkt, fakepeer::filepkt, nullptr, nullptr};
  blocksize = 64;
}
