// The "i" protocol's eight operations on top of its link.
#include <cstdlib>
#include <cstring>
#include <string>

#include "call/dcp.h"
#include "proto/ilink.h"
#include "proto/iproto.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

IOps iops;

bool ireply(const char *msg) {
  return msg[0] != '\0' && std::strchr("SRXEHC", msg[0]) != nullptr && (msg[1] == 'Y' || msg[1] == 'N');
}

namespace {

void localremote(int *local, int *remote) {
  *local = iops.job.ours ? iops.job.channel : 0;
  *remote = iops.job.ours ? 0 : iops.job.channel;
}

int senddata(int type, const unsigned char *data, size_t len) {
  int local = 0, remote = 0;
  localremote(&local, &remote);
  if (len == 0) return isendseq(type, local, remote, nullptr, 0);
  for (size_t done = 0; done < len;) {
    size_t n = len - done;
    if (n > static_cast<size_t>(ilink.peerpacket)) n = static_cast<size_t>(ilink.peerpacket);
    if (isendseq(type, local, remote, data + done, static_cast<int>(n)) != 0) return -1;
    done += n;
  }
  return 0;
}

void startjob(bool ours, int channel) {
  iops.job = IJob();
  iops.job.ours = ours;
  iops.job.channel = channel;
}

// A packet of the job under way from the peer: on its channel, or a
// reply on ours.
bool ofjob(const IHeader &h) {
  return iops.job.ours ? h.remote == iops.job.channel : h.local == iops.job.channel;
}

uint32_t be32(const std::vector<unsigned char> &d) {
  return (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
}

// The next packet for the layer above; SPOS and the data of a refused
// file are taken here.  False when the call is to end.
bool nextpacket(IInPacket *out) {
  for (;;) {
    if (iawait() != 0) return false;
    IInPacket p = std::move(ilink.ready.front());
    ilink.ready.pop_front();
    if (p.h.type == ISPOS) {
      if (p.data.size() >= 4 && ofjob(p.h)) iops.job.pos = be32(p.data);
      logmsg(4, "i: the peer goes on from byte %ld", static_cast<long>(iops.job.pos));
      continue;
    }
    if (iops.job.dropping && ofjob(p.h)) {
      if (p.data.empty()) iops.job.dropping = false;
      continue;
    }
    *out = std::move(p);
    return true;
  }
}

// The offset in an "SY 0xN" reply, 0 when there is none.
int64_t restartoffset(const char *msg) {
  const char *x = std::strstr(msg, "0x");
  if (x == nullptr) return 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(x + 2, &end, 16);
  return end == x + 2 ? 0 : static_cast<int64_t>(v);
}

}  // namespace

int iopenpk() {
  resetilink();
  iops = IOps();
  IChoices &c = ilink.choices;
  c.ownpacket = settings.ipacketsize >= 1 && settings.ipacketsize <= IMAXDATA ? settings.ipacketsize : 1024;
  c.ownwindow = settings.iwindow >= 1 && settings.iwindow <= ISEQ / 2 ? settings.iwindow : 16;
  ilink.caller = runstate.role == 1;
  if (isyncup() != 0) return -1;
  blocksize = static_cast<uint16_t>(ilink.peerpacket);
  return 0;
}

int iclosepk() {
  if (ilink.open && !ilink.failed) isendseq(ICLOSE, 0, 0, nullptr, 0);
  istatslog();
  return 0;
}

int ifilepkt() { return 0; }

int iwrmsg(const char *msg) {
  bool reply = ireply(msg);
  if (!reply) startjob(true, ilink.choices.jobchannel);
  if (reply && !iops.job.ours && (msg[0] == 'S' || msg[0] == 'E')) {
    if (msg[1] == 'N') iops.job.dropping = true;
    if (msg[1] == 'Y') iops.job.wpos = restartoffset(msg);
  }
  size_t len = std::strlen(msg) + 1;
  return senddata(IDATA, reinterpret_cast<const unsigned char *>(msg), len);
}

int irdmsg(char *msg) {
  std::string text;
  IHeader first;
  bool started = false;
  for (;;) {
    IInPacket p;
    if (!nextpacket(&p)) return -1;
    if (p.data.empty()) {
      logmsg(2, "i: an empty packet where a message was expected; ignored");
      continue;
    }
    if (!started) first = p.h;
    started = true;
    const void *nul = std::memchr(p.data.data(), '\0', p.data.size());
    size_t used = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - p.data.data())
                      : p.data.size();
    text.append(reinterpret_cast<const char *>(p.data.data()), used);
    if (nul) break;
    if (text.size() > static_cast<size_t>(MSGLONG_MAX)) {
      logmsg(0, "irdmsg: no end of message within %d bytes", MSGLONG_MAX);
      return -1;
    }
  }
  const char *t = text.c_str();
  if (!ireply(t)) {
    // The peer starts a job on its channel.
    startjob(false, first.local);
  } else if (iops.job.ours && (t[0] == 'S' || t[0] == 'E')) {
    if (t[1] == 'N' && senddata(IDATA, nullptr, 0) != 0) return -1;
    int64_t from = t[1] == 'Y' ? restartoffset(t) : 0;
    if (from > 0) {
      unsigned char d[4] = {static_cast<unsigned char>(from >> 24), static_cast<unsigned char>(from >> 16),
                            static_cast<unsigned char>(from >> 8), static_cast<unsigned char>(from)};
      if (senddata(ISPOS, d, 4) != 0) return -1;
    }
  }
  if (text.size() >= static_cast<size_t>(MSGBUF)) {
    std::memcpy(msg, t, MSGBUF - 1);
    msg[MSGBUF - 1] = '\0';
    return MSGTOOLONG;
  }
  std::memcpy(msg, t, text.size() + 1);
  return 0;
}

int isendpkt(const char *data, uint16_t len) {
  if (len == 0) {
    logmsg(0, "isendpkt: Internal error: zero length for packet");
    return -1;
  }
  return senddata(IDATA, reinterpret_cast<const unsigned char *>(data), len);
}

int ieofpkt() { return senddata(IDATA, nullptr, 0); }

int igetpkt(char *data, int16_t *len) {
  for (;;) {
    IInPacket p;
    if (!nextpacket(&p)) return -1;
    if (p.data.empty()) {
      *len = 0;
      return 0;
    }
    IJob &j = iops.job;
    int64_t from = j.pos;
    int64_t n = static_cast<int64_t>(p.data.size());
    j.pos += n;
    // Only the bytes that follow on from what was passed up.
    if (from > j.wpos || from + n <= j.wpos) {
      if (from > j.wpos) logmsg(1, "igetpkt: data from byte %ld, expected %ld; dropped",
                                static_cast<long>(from), static_cast<long>(j.wpos));
      continue;
    }
    int64_t skip = j.wpos - from;
    int64_t take = n - skip;
    std::memcpy(data, p.data.data() + skip, static_cast<size_t>(take));
    j.wpos += take;
    *len = static_cast<int16_t>(take);
    return 0;
  }
}
