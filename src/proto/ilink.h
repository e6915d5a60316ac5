// The "i" protocol's link: SYNC start-up, the sliding window of sequenced
// packets, acknowledgements, NAKs, resends and the error count.  It knows
// nothing of jobs: iops.cpp puts commands and file data on channels.
//
// Sequence numbers run 0..31; DATA, SPOS and CLOSE take 1, 2, ... in turn,
// counted by each side on its own.  At most the peer's window of them may
// be unacknowledged.  Every packet carries in its ack field the last
// sequence number received in order.  A receiver with nothing to send
// answers with an ACK once half its window (rounded up) has arrived, and
// when its input runs dry; a damaged or missing packet is asked for again
// with a NAK naming it, and only that packet is sent again.  A sender with
// unacknowledged packets resends after `packettimeout` seconds without
// progress, even while it is receiving.  Times are milliseconds of the
// monotonic clock and waits are rounded up, so a resend may come late but
// never early.  The call ends after `maxtries` sendings of one packet, or
// when the errors exceed `errorlimit` (one forgiven per `forgiveevery`
// good packets).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "proto/ipacket.h"

// Where implementations of this protocol in the field differ, or where
// nothing fixes a value, the choice made here; changing one of these needs
// no change of the engine.
struct IChoices {
  // What we ask of the peer in our SYNC (the settings ipacketsize and
  // iwindow override the first two at every open).
  int ownpacket = 1024;
  int ownwindow = 16;
  int ownchannels = 7;
  // A peer's SYNC of 2 bytes gives no window: this is assumed.  A SYNC of
  // 3 bytes gives no channel count: 1 channel.
  int defaultwindow = 16;
  int defaultchannels = 1;
  // Our SYNC goes out at most this often while no SYNC came (one every
  // packettimeout seconds, 10 by default).
  int syncsends = 6;
  // Sendings of one packet (the first included) before the call ends.
  int maxtries = 6;
  // Errors beyond this end the call; every forgiveevery good packets one
  // is forgiven.  Counted: a damaged packet (once, whether its header or
  // its data failed) and a resend time-out.  A NAK received is not: the
  // tries of the packet it names bound a peer that keeps asking.
  int errorlimit = 100;
  int forgiveevery = 10;
  // ACK besides after half the window: within ackdelayms of the first
  // packet left unacknowledged, so that a peer that sends fewer packets
  // than half our window is never left to its time-out.  The delay lets a
  // packet of ours carry the acknowledgement instead, and a burst be
  // acknowledged once rather than packet by packet (0: at once, whenever
  // the input runs dry).  On a line whose rate is known (a serial line)
  // the delay is at least the time of ackpackets full packets, so that a
  // slow stream is not acknowledged packet by packet either.  Never later
  // than half the packet time-out after our last packet: the peer's
  // resend clock runs from the acknowledgement that packet carried.
  bool ackwhenidle = true;
  int ackdelayms = 10;
  int ackpackets = 4;
  // On a time-out every unacknowledged packet goes again (a burst lost
  // whole costs one time-out); false: the oldest only.
  bool timeoutresendsall = true;
  // The local channel of our job while one job runs at a time.
  int jobchannel = 1;
  // Whole time-outs of silence, with nothing of ours unacknowledged, that a
  // side waiting for the peer bears before it gives the call up.
  int silentlimit = 6;
};

struct IStats {
  uint32_t sent = 0, received = 0, resent = 0, naksent = 0, nakrecv = 0;
  uint32_t badheaders = 0, badcrcs = 0, timeouts = 0, echoes = 0, duplicates = 0;
};

// A packet this side sent and the peer has not yet acknowledged.
struct IOutPacket {
  int seq = 0;
  int tries = 0;
  std::vector<unsigned char> wire;
};

// A sequenced packet received, in order, for the layer above.
struct IInPacket {
  IHeader h;
  std::vector<unsigned char> data;
};

struct ILink {
  IChoices choices;
  bool caller = false;     // our caller bit: we placed the call
  bool open = false;       // the start-up finished
  bool failed = false;     // the call is to end (logged once)
  // What the peer asked for in its SYNC: the packets we send it.
  int peerpacket = 1024, peerwindow = 16, peerchannels = 1;
  bool peersynced = false;
  int syncs = 0;           // our SYNCs sent
  // Sending.
  int nextseq = 1;
  std::deque<IOutPacket> unacked;  // oldest first
  int64_t progressms = 0;          // start of the resend time-out
  // Receiving.
  int lastrecv = 0;                // last sequence number received in order
  int unackedin = 0;               // received in order since our last packet
  bool ackdue = false;             // a duplicate came: its sender lost our ack
  IInPacket held[ISEQ];            // out of order, waiting for the gap
  bool have[ISEQ] = {};
  bool naked[ISEQ] = {};
  std::deque<IInPacket> ready;     // in order, for the layer above
  bool peerclosed = false;
  int64_t heardms = 0;             // last good packet
  int64_t ackby = 0;               // an ACK is due then (0: none due)
  int64_t ackedms = 0;             // our last packet (each acknowledges)
  // Errors.
  int errors = 0;
  uint32_t goodrun = 0;
  IStats stats;
  // Packets go to the line in blocks: full DATA packets wait here until a
  // short packet, a control packet or any wait of the link sends them.
  std::vector<unsigned char> outq;
  std::vector<std::vector<unsigned char>> spare;  // storage of acknowledged packets
  IScan scan;
  unsigned char inbuf[IMAXDATA];
};

extern ILink ilink;

int64_t imonotonicms();

// Back to the state before any call; the choices stay.
void resetilink();

// The start-up: send our SYNC and wait for the peer's, repeating ours.
// 0 when both sides know each other's sizes, -1 when the call is to end.
int isyncup();

// Sends one sequenced packet (DATA, SPOS or CLOSE), waiting while the
// peer's window is full.  Full DATA packets (the peer's packet size) may be
// held back to go with the next ones in one write; anything else goes at
// once, with what was held.  0, or -1 when the call is to end.
int isendseq(int type, int local, int remote, const unsigned char *data, int len);

// Reads and acts on packets until `ready` has one, for at most the silent
// limit.  0, or -1 when the call is to end.
int iawait();

// Sends what is held, then acts on whatever has arrived and on due
// resends and acknowledgements, waiting at most ms milliseconds for input
// (for the rest of a packet begun, once bytes came).  0, or -1 when the
// call is to end.
int ipump(int ms);

// At the end of a call, after our CLOSE: goes on answering the peer until
// every packet of ours is acknowledged (resent as the limits allow) and
// the peer's CLOSE came, or one packet time-out passed without a packet
// of ours outstanding.  0 when both happened.
int idrain();

// The limits in milliseconds.
int64_t itimeoutms();

// Logs the link's counts (level 2, or 1 when something went wrong).
void istatslog();
