// The states that start, switch and end the conversation, and the two
// routines every command and reply travels through.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "connect/currentcall.h"
#include "transfer/xferdeps.h"
#include "proto/protocol.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "transfer/dcpxfer.h"
#include "transfer/partial.h"
#include "transfer/receive.h"
#include "transfer/multiplex.h"
#include "transfer/xfercontext.h"
#include "transfer/xferreport.h"

// Replies are read into sendbuf and recvbuf, commands into cmdline.
static_assert(XFERBUF >= MSGBUF && CMDLINE_MAX + 1 >= MSGBUF, "rdmsg fills MSGBUF bytes");

int sendcmd(const char *text) {
  logmsg(2, ">>> %s", text);
  if (curproto.wrmsg(text) != 0) return 0;
  currentcall.callstats.bytessent += static_cast<int32_t>(strlen(text) + 1);
  return 1;
}

int getcmd(char *buffer) {
  int result = curproto.rdmsg(buffer);
  if (result != 0 && result != MSGTOOLONG) return 0;
  // The protocol fills at most MSGBUF bytes; never trust it to terminate.
  buffer[MSGBUF - 1] = '\0';
  currentcall.callstats.bytesrecv += static_cast<int32_t>(strlen(buffer) + 1);
  if (result == MSGTOOLONG) {
    logmsg(0, "getcmd: message of more than %d characters discarded: \"%.40s...\"", MSGBUF - 1,
           buffer);
    return CMD_TOOLONG;
  }
  logmsg(2, "<<< %s", buffer);
  return 1;
}

int pollcmd(char *buffer) {
  int result = curproto.pollmsg(buffer);
  if (result != 1) return result == 0 ? 0 : -1;
  buffer[MSGBUF - 1] = '\0';
  currentcall.callstats.bytesrecv += static_cast<int32_t>(strlen(buffer) + 1);
  logmsg(2, "<<< %s", buffer);
  return 1;
}

char sinit() { return curproto.openpk() != 0 ? 't' : 'b'; }

char rinit() { return curproto.openpk() != 0 ? 's' : 'k'; }

char sdata() {
  if (xferctx().replypending) {
    // The reply to the offer may have come while the data goes.
    int got = pollcmd(xferctx().recvbuf);
    if (got < 0) return 's';
    if (got > 0) {
      uint64_t from = xferctx().restartfrom;
      char next = takeoffer(xferctx().recvbuf, false);
      if (next != 'h') return next;
      if (xferctx().restartfrom != from) {
        // The receiver goes on from a byte of its own: the file was moved there.
        xferctx().sendlen = static_cast<int16_t>(bufill(xferctx().sendbuf));
        if (xferctx().sendlen < 0) return 't';
        if (xferctx().sendlen == 0) return 'i';
      }
    }
  }
  if (curproto.sendpkt(xferctx().sendbuf, static_cast<uint16_t>(xferctx().sendlen)) != 0) return 's';
  xferctx().sendlen = static_cast<int16_t>(bufill(xferctx().sendbuf));
  if (xferctx().sendlen < 0) return 't';
  return xferctx().sendlen == 0 ? 'i' : 'h';
}

char sbreak() {
  if (!sendcmd("H")) return 's';
  if (!getcmd(xferctx().sendbuf)) return 's';
  if (xferctx().sendbuf[0] == 'H' && xferctx().sendbuf[1] == 'N') {
    logmsg(2, "sbreak: Switch into slave mode");
    return 'k';
  }
  if (xferctx().sendbuf[0] == 'H' && xferctx().sendbuf[1] == 'Y') {
    sendcmd("HY");
    currentcall.hungup = true;  // both sides agreed: the call ended well
    return 'u';
  }
  logmsg(0, "Invalid response from remote: %s", xferctx().sendbuf);
  return 't';
}

bool maysendfiles() {
  const HostEntry *host = currentcall.hostp;
  return host != nullptr && host->security != nullptr && host->security->sendfiles;
}

char schkdir(bool caller) {
  char result = 'j';
  if (caller || maysendfiles()) {
    result = scandir(currentcall.remotename);
    scandir(nullptr);
  }
  switch (result) {
    case 'e':
      if (!sendcmd("HN")) return 's';
      logmsg(2, "schkdir: Switch into master mode");
      return 'b';
    case 'j':
      if (!sendcmd("HY")) return 's';
      if (!getcmd(xferctx().recvbuf)) return 's';
      currentcall.hungup = true;  // both sides agreed: the call ended well
      return 'u';
    case 't':
      return 't';
    default:
      FATALEXIT();
  }
}

char endxfer() {
  curproto.closepk();
  // A received file must be closed before its temporary copy can go.
  discardreceived();
  return 'v';
}

bool restartable() {
  const XferCommand &c = xferctx().xfercmd;
  return c.verb == 'S' && restartagreed(currentcall.features) && xferctx().announced > 0 &&
         c.spoolfile[0] == 'D' && c.spoolfile[1] == '.' && strcmp(c.spoolfile, "D.0") != 0;
}

bool wholerecordable() {
  const XferCommand &c = xferctx().xfercmd;
  return (c.verb == 'S' || c.verb == 'E') && restartagreed(currentcall.features) &&
         c.spoolfile[0] == 'D' && c.spoolfile[1] == '.' && strcmp(c.spoolfile, "D.0") != 0;
}

void dropwholerecord() {
  if (xferctx().wholerecord.empty()) return;
  int partialfd = openpartialdir();
  if (partialfd >= 0) {
    unlinkat(partialfd, xferctx().wholerecord.c_str(), 0);
    close(partialfd);
  }
  xferctx().wholerecord.clear();
}

void droppartial() {
  if (xferctx().receiving && xferctx().usetemp && restartable()) {
    uint32_t held = xferctx().filebytes;
    std::string copy = xferctx().tempname;
    if (keepreceived()) {
      logmsg(0, "process: Keeping partly received file %s (%lu bytes) for a restart", copy.c_str(),
             static_cast<unsigned long>(held));
      return;
    }
  }
  if (xferctx().receiving && xferctx().usetemp)
    logmsg(0, "process: Deleting partly received file %s", xferctx().tempname);
  discardreceived();
}

void endjob() {
  if (xferctx().xferfile != nullptr) reportcut();
  droppartial();
  if (xferctx().xferfile != nullptr) {
    fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
  }
  ledgerkeep();
}

void endconversation() {
  // A file still open when the conversation ends was cut off.
  if (xferctx().xferfile != nullptr) reportcut();
  droppartial();
  if (xferctx().xferfile != nullptr) {
    fclose(xferctx().xferfile);
    xferctx().xferfile = nullptr;
  }
  // The work file is closed but kept: the lines not yet done are sent by
  // the next call, the lines done are not.
  if (workfile != nullptr) ledgerabandon(workfilename, workfile);
  scandir(nullptr);
}
