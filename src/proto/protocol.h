// The table of packet protocol drivers and the current-protocol slots.
//
// Every operation returns 0 on success and -1 on failure; getpkt and eofpkt
// may also return -2, a request to send the whole file again, and rdmsg
// MSGTOOLONG for a message longer than its buffer.  The
// transfer code calls only the current-protocol slots (curproto) and never
// knows which protocol runs beneath.
#pragma once

#include <cstdint>
#include <string>

struct ChannelOps;

struct ProtocolDriver {
  char letter;  // 0 ends the table
  int (*getpkt)(char *data, int16_t *len);
  int (*sendpkt)(const char *data, uint16_t len);
  int (*openpk)();
  int (*closepk)();
  int (*rdmsg)(char *msg);  // msg has room for MSGBUF bytes
  int (*wrmsg)(const char *msg);
  int (*eofpkt)();
  int (*filepkt)();
  // Set for a protocol that sends the data of an S (or E) command right
  // behind it, without waiting for the reply: the sender reads the reply
  // with pollmsg between blocks (1: a message was read into msg, which has
  // room for MSGBUF bytes; 0: none has come yet; -1: failure, MSGTOOLONG
  // as rdmsg) and with rdmsg after the end of the file.  Null for the
  // others: the reply comes before the data.
  int (*pollmsg)(char *msg);
  // Set for a protocol that carries several jobs at once, each on its own
  // channel; null for one job at a time.
  const ChannelOps *channels;
};

// The jobs of a protocol with channels.  The conversation runs each job on
// a thread of its own, one thread at a time (transfer/multiplex.h); every
// operation of the row works on the calling thread's job.
struct ChannelOps {
  // Channels the peer takes for our jobs (1 and up); known after openpk.
  int (*count)();
  // Channel mode on.  A job's read with nothing for it calls wait, which
  // lets the other jobs run until something came (-1: the call is to
  // end); after each packet sent, yield lets others run (-1: end).
  void (*begin)(int (*wait)(), int (*yield)());
  // The calling thread works from now on on our job on `channel`
  // (ours), or on the peer's.  The channel is taken.
  void (*use)(bool ours, int channel);
  // The calling thread's job ends: its channel is free.
  void (*end)();
  // Hands out what has arrived to the jobs; then the channel of a new job
  // of the peer's, 0 when there is none.
  int (*fresh)();
  // Whether a job has something to read.
  bool (*pending)(bool ours, int channel);
  // Whether a channel is taken.
  bool (*busy)(bool ours, int channel);
  // The first byte waiting for a job, -1 when none.
  int (*peek)(bool ours, int channel);
  // Waits for input (at most the protocol's silence limit).  0, or -1
  // when the call is to end.
  int (*await)();
  // Channels we offered the peer for its jobs (1 and up).
  int (*takes)();
  // Hands out what has arrived to the jobs; then whether a new job of the
  // peer's waits (fresh would give its channel).
  bool (*newjobs)();
};

// Size of the buffer callers pass to rdmsg.
constexpr int MSGBUF = 256;
// rdmsg's answer to a message of more than MSGBUF - 1 characters: the whole
// message was read and discarded, so the next rdmsg reads the next message;
// the buffer holds its first MSGBUF - 1 characters (enough to tell the verb
// and to log it).  A message still without its end after MSGLONG_MAX
// characters is not worth waiting for: rdmsg fails (-1) instead.
constexpr int MSGTOOLONG = -3;
constexpr int MSGLONG_MAX = 4096;

// Room of the buffer every getpkt fills, and the largest block size.
constexpr int PKTBUF = 16384;

// The constant table: 'g', 'f', 't', 'e', 'i', then the end row.  t and e
// do no checking of their own and run only on reliable lines (linereliable()
// of the port service).  i is used only with neighbours whose systems-file
// protocol field lists it (protocolasked), so a neighbour that was not set
// up for it never meets it.
extern const ProtocolDriver protocols[];

// Whether the protocol of `letter` may run on a line of this kind.
bool protocolfits(char letter, bool reliable);
// Whether the protocol of `letter` is offered and chosen only for
// neighbours whose systems-file protocol field lists it.
bool protocolasked(char letter);
// Whether the table has a row for `letter`.
bool protocolknown(char letter);
// The letters the answering side offers, in table order: every protocol
// that fits the line, those of protocolasked only when `field` (the
// caller's systems-file protocol field) lists them.
std::string protocoloffer(bool reliable, const std::string &field);

// The operations of the selected row; valid from selection on.
extern ProtocolDriver curproto;

// File bytes per sendpkt; every openpk sets it (64 for g and f, 1024 for
// t, 16384 for e).
extern uint16_t blocksize;

// Size in bytes of the file about to be sent, -1 when unknown.  The
// transfer code sets it as it reads the file's first block, before the
// first sendpkt (or the eofpkt of an empty file): the e protocol announces
// the size ahead of the data.
extern int64_t sendsize;
