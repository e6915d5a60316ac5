// The transfer context: the state shared by every state of the transfer
// conversation (one struct, owned by the transfer module).
//
// It lives for the whole program; process() does not reset it.  Tests call
// resetxfer() to start from a fresh context (an open file is closed first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "proto/protocol.h"
#include "transfer/xfercmd.h"

constexpr int XFERBUF = PKTBUF;  // sendbuf and recvbuf: the largest packet
constexpr int LOCALNAME_MAX = 79;
// A temporary name is a directory of up to LOCALNAME_MAX characters, "/"
// and "TMP%d.$$$".
constexpr int TEMPNAME_MAX = LOCALNAME_MAX + 20;

// A calendar time in seconds plus milliseconds.
struct XferTime {
  time_t secs = 0;
  int millis = 0;
};

XferTime xfernow();

struct TransferContext {
  char cmdline[CMDLINE_MAX + 1] = "";  // current command line
  XferCommand xfercmd;                 // cmdline split into its fields
  FILE *xferfile = nullptr;            // the file being sent or received
  bool receiving = false;              // xferfile is a file being received
  uint32_t filebytes = 0;              // bytes of the current file
  XferTime filestart;                  // when the command was taken up
  char sendbuf[XFERBUF] = {};          // next data packet; replies to us
  int16_t sendlen = 0;
  char recvbuf[XFERBUF] = {};          // incoming packets; hang-up reply
  int16_t callerrole = 0;              // process() argument: 1 we called
  int16_t masterrole = 0;              // 1 while we issue the commands
  // A received file is written under tempname (in its destination
  // directory, or the working directory for spool files) and moved to
  // localname when complete; usetemp says tempname exists on disk.
  bool usetemp = false;
  char tempname[TEMPNAME_MAX + 1] = "";
  char localname[LOCALNAME_MAX + 1] = "";
  char sendname[LOCALNAME_MAX + 1] = "";  // local path of the file sent
  unsigned tempseq = 0;                // last temporary number tried
};

extern TransferContext xfer;

// A fresh context; closes a file left open (without deleting anything).
void resetxfer();
