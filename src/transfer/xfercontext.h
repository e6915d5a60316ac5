// The transfer context: the state shared by every state of the transfer
// conversation (one struct, owned by the transfer module).
//
// It lives for the whole program; process() does not reset it.  Tests call
// resetxfer() to start from a fresh context (an open file is closed first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <sys/types.h>

#include "exec/xfile.h"
#include "proto/protocol.h"
#include "security/reqdir.h"
#include "transfer/workledger.h"
#include "transfer/xfercmd.h"

constexpr int XFERBUF = PKTBUF;  // sendbuf and recvbuf: the largest packet
constexpr int LOCALNAME_MAX = 79;
// A temporary name is a directory of up to LOCALNAME_MAX characters, "/"
// and "TMPxxxxxxxx.$$$".
constexpr int TEMPNAME_MAX = LOCALNAME_MAX + 20;

// A calendar time in seconds plus milliseconds.
struct XferTime {
  time_t secs = 0;
  int millis = 0;
};

XferTime xfernow();

// The checked destination of the file being received (transfer/receive.h).
struct ReceiveTarget {
  int dirfd = -1;        // the directory of the final name, as checked
  int tempdirfd = -1;    // the directory of the temporary copy
  int partialfd = -1;    // the spool's ".partial", where the copy's record is
  std::string last;      // the final name in dirfd
  std::string templast;  // the temporary copy's name in tempdirfd
  std::string record;    // the copy's record in partialfd ("": none)
  bool spoolfile = false;  // a spool file: the copy is always in ".partial"
  std::string shown;     // directory shown before a copy in dirfd
  mode_t mode = 0600;    // given to the copy before it takes its name
  uint64_t maxsize = 0;  // bytes accepted; 0: any number
  bool toolarge = false; // more than maxsize arrived: the copy is not kept
  bool noreplace = false; // an existing final name is never replaced
  bool latesync = false;  // the caller makes the copy's data durable before
                          // it takes its name and syncs the final
                          // directory after, together with other files
  // The free-space reserve while the data arrives (transfer/receive.h).
  bool checkspace = false;   // the reserve is watched for this file
  uint64_t spacecheckat = 0; // file size at which free space is asked again
  bool nospace = false;      // the copy would cross the reserve: not kept
};

struct TransferContext {
  char cmdline[CMDLINE_MAX + 1] = "";  // current command line
  XferCommand xfercmd;                 // cmdline split into its fields
  FILE *xferfile = nullptr;            // the file being sent or received
  bool receiving = false;              // xferfile is a file being received
  uint32_t filebytes = 0;              // bytes of the current file
  uint64_t announced = 0;              // its size as the sender announced it; 0: none
  uint64_t restartfrom = 0;            // bytes of it moved in an earlier call (restart)
  XferTime filestart;                  // when the command was taken up
  char sendbuf[XFERBUF] = {};          // next data packet; replies to us
  int16_t sendlen = 0;
  char recvbuf[XFERBUF] = {};          // incoming packets; hang-up reply
  int16_t callerrole = 0;              // process() argument: 1 we called
  int16_t masterrole = 0;              // 1 while we issue the commands
  // A received file is written under tempname (in the spool's ".partial",
  // or its destination directory when that is on another mount) and moved to
  // localname when complete; usetemp says tempname exists on disk.
  // tempname and localname are for messages: the files themselves are
  // reached through the checked directories of target.
  bool usetemp = false;
  char tempname[TEMPNAME_MAX + 1] = "";
  char localname[LOCALNAME_MAX + 1] = "";
  char sendname[LOCALNAME_MAX + 1] = "";  // local path of the file sent
  ReceiveTarget target;                // where the received file goes
  RequestDir reqdir;                   // the directory our R line recorded
  int refusedrun = 0;                  // the remote's commands refused in a row
  WorkLedger ledger;                   // lines of the work file taken up
  WorkLedger *sharedledger = nullptr;  // or the shared one (ledgershared)
  int ledgerline = 0;                  // the id of this context's line in it
  // The current S line goes as one E command with the next line of the
  // work file, its execution file (transfer/execsend.h).
  bool eoffer = false;
  char exspool[XFERNAME_MAX + 1] = "";  // that line's data file, "D...."
  ExecJob ejob;                         // the execution file, read
  // The data of the file offered goes ahead of the reply to the offer
  // (curproto.pollmsg): the reply is still to be read.
  bool replypending = false;
  uint64_t offersize = 0;               // the size of the file offered
  // The record of the file last received whole (transfer/partial.h),
  // until the sender's next message shows that it read our "CY".
  std::string wholerecord;
};

// One per thread: the conversation's jobs each run on a thread of their
// own (transfer/multiplex.h); without channels only the main thread's is
// used.
// The calling thread's transfer context: each job of a conversation with
// several jobs at once runs on a thread of its own (transfer/multiplex.h).
// The object is reached only through this function, inside the one file
// that defines it: GCC with AddressSanitizer computed a null address for a
// thread_local object of this size reached from other files.
TransferContext &xferctx();

// A fresh context; closes a file and directories left open (without
// deleting anything).
void resetxfer();
