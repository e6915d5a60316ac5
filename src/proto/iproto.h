// The "i" protocol's operations: the 'i' row of the protocol table.  It
// runs on any eight-bit line (serial, TCP, a command's pipe).
//
// Jobs and channels: whoever starts a job (sends a command: S, R, X, E, H)
// sends every packet of it on its local channel and remote channel 0; the
// other side's packets for that job carry local 0 and that channel as
// remote.  ACK, NAK, SYNC and CLOSE use 0 and 0.  The conversation above
// runs one job at a time, so our jobs always take the channel
// IChoices::jobchannel.  A command (or reply) is DATA ending with a NUL;
// a file is DATA ended by an empty DATA packet.
//
// Refusals and restarts, as peers that send a file's data right behind
// its S expect: after our SN (or EN) the channel's data is dropped up to
// its empty packet; after an SN for our file we send the empty packet.
// After our SY 0xN only bytes from N on are passed up (the receiver counts
// the position from 0 after the command, or from an SPOS); after an SY 0xN
// for our file we send SPOS N before the data.  The data of our S or E
// follows it at once (ipollmsg reads the reply between blocks); a refusal
// or restart that comes after the file's empty packet went needs neither
// the empty packet nor SPOS.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "proto/ilink.h"

struct IJob {
  bool ours = false;       // we sent its command
  int channel = 0;         // its channel (ours: local, theirs: remote)
  bool dropping = false;   // refused: its data is dropped up to the empty packet
  int64_t pos = 0;         // position of the next data byte the peer sends
  int64_t wpos = 0;        // next byte passed up (from what we announced)
  bool eofsent = false;    // ours: the file's empty packet went
  // Channel mode: a thread works on the job, and what came for it.
  bool active = false;
  std::deque<IInPacket> queue;
};

// Channel numbers run 1..IMAXCHANNELS (0 means "none" in a packet).
constexpr int IMAXCHANNELS = 7;

struct IOps {
  IJob job;  // the job under way, one at a time
  // Channel mode (ichannelops): each job has its own slot, and each thread
  // of the conversation works on one of them.
  bool channels = false;
  IJob ours[IMAXCHANNELS + 1];    // by our local channel
  IJob theirs[IMAXCHANNELS + 1];  // by the peer's local channel
  std::deque<int> fresh;          // channels of new jobs of the peer's
  int (*wait)() = nullptr;
  int (*yield)() = nullptr;
};

extern IOps iops;

// Whether a message is a reply (SY, SN, RY, CY, HN, ...) rather than a command.
bool ireply(const char *msg);

int iopenpk();
int iclosepk();
int igetpkt(char *data, int16_t *len);
int isendpkt(const char *data, uint16_t len);
int irdmsg(char *msg);  // msg has room for MSGBUF bytes
int iwrmsg(const char *msg);
int ieofpkt();
int ifilepkt();
int ipollmsg(char *msg);  // the reply to our S or E, if it has come

// Several jobs at once (protocol.h, ChannelOps).  Packets are handed out
// to the jobs by their channels: a reply or data on the remote channel c
// belongs to our job on c, a packet on the peer's local channel c to its
// job on c; the first packet on a free channel of the peer's starts a new
// job.  A job refused with SN keeps its channel's data dropped up to the
// empty packet, after the job itself has ended.
extern const struct ChannelOps ichannelops;
