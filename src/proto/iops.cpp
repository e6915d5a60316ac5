// The "i" protocol's eight operations on top of its link.
#include <cstdlib>
#include <cstring>
#include <string>

#include "call/dcp.h"
#include "connect/currentcall.h"
#include "proto/ilink.h"
#include "proto/iproto.h"
#include "proto/protocol.h"
#include "support/logging.h"
#include "support/settings.h"

IOps iops;

namespace {
// Channel mode: the job the calling thread works on.
thread_local IJob *threadjob = nullptr;

IJob &J() { return iops.channels && threadjob != nullptr ? *threadjob : iops.job; }
}  // namespace

bool ireply(const char *msg) {
  return msg[0] != '\0' && std::strchr("SRXEHC", msg[0]) != nullptr && (msg[1] == 'Y' || msg[1] == 'N');
}

namespace {

void localremote(int *local, int *remote) {
  *local = J().ours ? J().channel : 0;
  *remote = J().ours ? 0 : J().channel;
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
  // Other jobs may go on between our packets.
  if (iops.channels && iops.yield != nullptr && iops.yield() != 0) return -1;
  return 0;
}

void startjob(bool ours, int channel) {
  IJob &j = J();
  if (iops.channels) {
    // The job's slot was given by ichannelops.use: a new command on it.
    j.dropping = false;
    j.pos = j.wpos = 0;
    j.eofsent = false;
    return;
  }
  j = IJob();
  j.ours = ours;
  j.channel = channel;
}

// A packet of the job under way from the peer: on its channel, or a
// reply on ours.
bool ofjob(const IHeader &h) {
  return J().ours ? h.remote == J().channel : h.local == J().channel;
}

// Channel mode: hands out what has arrived to the jobs' queues.
void distribute() {
  while (!ilink.ready.empty()) {
    IInPacket p = std::move(ilink.ready.front());
    ilink.ready.pop_front();
    const IHeader &h = p.h;
    if (h.remote >= 1 && h.remote <= IMAXCHANNELS && h.local == 0) {
      IJob &j = iops.ours[h.remote];
      if (j.active)
        j.queue.push_back(std::move(p));
      else
        logmsg(2, "i: a packet for our channel %d, where no job is; dropped", h.remote);
      continue;
    }
    if (h.local < 1 || h.local > IMAXCHANNELS || h.remote != 0) {
      logmsg(2, "i: a packet on channels %d/%d; dropped", h.local, h.remote);
      continue;
    }
    IJob &j = iops.theirs[h.local];
    if (j.active) {
      j.queue.push_back(std::move(p));
      continue;
    }
    if (j.dropping) {
      // The data of a refused file, after its job ended.
      if (h.type == IDATA && p.data.empty()) j.dropping = false;
      continue;
    }
    if (h.type != IDATA || p.data.empty()) {
      logmsg(2, "i: a packet of type %d on the peer's free channel %d; dropped", h.type, h.local);
      continue;
    }
    // A new job of the peer's.
    j = IJob();
    j.channel = h.local;
    j.active = true;
    j.queue.push_back(std::move(p));
    iops.fresh.push_back(h.local);
  }
}

// Channel mode: the next packet for the calling thread's job.
bool nextqueued(IInPacket *out) {
  IJob &j = J();
  for (;;) {
    distribute();
    if (!j.queue.empty()) {
      *out = std::move(j.queue.front());
      j.queue.pop_front();
      return true;
    }
    if (ilink.failed || iops.wait == nullptr || iops.wait() != 0) return false;
  }
}

uint32_t be32(const std::vector<unsigned char> &d) {
  return (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
}

// The next packet for the layer above; SPOS and the data of a refused
// file are taken here.  False when the call is to end.
bool nextpacket(IInPacket *out) {
  for (;;) {
    IInPacket p;
    if (iops.channels) {
      if (!nextqueued(&p)) return false;
    } else {
      if (iawait() != 0) return false;
      p = std::move(ilink.ready.front());
      ilink.ready.pop_front();
    }
    IJob &j = J();
    if (p.h.type == ISPOS) {
      if (p.data.size() >= 4 && ofjob(p.h)) j.pos = be32(p.data);
      logmsg(4, "i: the peer goes on from byte %ld", static_cast<long>(j.pos));
      continue;
    }
    if (j.dropping && ofjob(p.h)) {
      if (p.data.empty()) j.dropping = false;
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
  c.ownchannels = settings.ichannels >= 1 && settings.ichannels <= IMAXCHANNELS ? settings.ichannels : IMAXCHANNELS;
  ilink.caller = runstate.role == 1;
  if (isyncup() != 0) return -1;
  blocksize = static_cast<uint16_t>(ilink.peerpacket);
  return 0;
}

int iclosepk() {
  // After the final HY the call has ended well, but a damaged HY of ours
  // may still have to be sent again: the peer would wait for it in vain.
  if (ilink.open && !ilink.failed && isendseq(ICLOSE, 0, 0, nullptr, 0) == 0 && currentcall.hungup &&
      idrain() != 0)
    logmsg(1, "i: the link closed without the peer's last acknowledgement or CLOSE");
  istatslog();
  return 0;
}

int ifilepkt() { return 0; }

int iwrmsg(const char *msg) {
  bool reply = ireply(msg);
  if (!reply) startjob(true, ilink.choices.jobchannel);
  if (reply && !J().ours && (msg[0] == 'S' || msg[0] == 'E')) {
    if (msg[1] == 'N') J().dropping = true;
    if (msg[1] == 'Y') J().wpos = restartoffset(msg);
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
  } else if (J().ours && (t[0] == 'S' || t[0] == 'E')) {
    bool ended = J().eofsent;
    J().eofsent = true;  // after a refusal no more data goes
    if (t[1] == 'N' && !ended && senddata(IDATA, nullptr, 0) != 0) return -1;
    if (t[1] == 'Y') J().eofsent = ended;
    int64_t from = t[1] == 'Y' && !ended ? restartoffset(t) : 0;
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

int ieofpkt() {
  if (J().ours) J().eofsent = true;
  return senddata(IDATA, nullptr, 0);
}

int ipollmsg(char *msg) {
  if (ilink.ready.empty() && ipump(0) != 0) return -1;
  if (iops.channels) distribute();
  const std::deque<IInPacket> &from = iops.channels ? J().queue : ilink.ready;
  // A whole message of the job under way: a packet of it holding the NUL.
  for (const IInPacket &p : from)
    if (ofjob(p.h) && p.h.type == IDATA && std::memchr(p.data.data(), '\0', p.data.size()) != nullptr)
      return irdmsg(msg) == 0 ? 1 : -1;
  return 0;
}

namespace {

int chcount() {
  int n = ilink.peerchannels;
  return n < 1 ? 1 : n > IMAXCHANNELS ? IMAXCHANNELS : n;
}

void chbegin(int (*wait)(), int (*yield)()) {
  iops.channels = true;
  iops.wait = wait;
  iops.yield = yield;
}

IJob *slot(bool ours, int channel) {
  if (channel < 1 || channel > IMAXCHANNELS) return nullptr;
  return ours ? &iops.ours[channel] : &iops.theirs[channel];
}

void chuse(bool ours, int channel) {
  IJob *j = slot(ours, channel);
  if (j == nullptr) return;
  if (ours) {
    *j = IJob();
    j->ours = true;
    j->channel = channel;
  }
  j->active = true;
  threadjob = j;
}

void chend() {
  IJob *j = threadjob;
  threadjob = nullptr;
  if (j == nullptr) return;
  j->active = false;
  std::deque<IInPacket> left;
  left.swap(j->queue);
  if (j->ours) return;
  // What came after the job's last read: the data of a refused file up
  // to its empty packet, then perhaps the next job on the channel.
  while (!left.empty() && j->dropping) {
    if (left.front().h.type == IDATA && left.front().data.empty()) j->dropping = false;
    left.pop_front();
  }
  if (!left.empty()) {
    for (auto it = left.rbegin(); it != left.rend(); ++it) ilink.ready.push_front(std::move(*it));
  }
}

int chfresh() {
  distribute();
  if (iops.fresh.empty()) return 0;
  int c = iops.fresh.front();
  iops.fresh.pop_front();
  return c;
}

bool chpending(bool ours, int channel) {
  distribute();
  IJob *j = slot(ours, channel);
  return j != nullptr && !j->queue.empty();
}

bool chbusy(bool ours, int channel) {
  IJob *j = slot(ours, channel);
  return j != nullptr && j->active;
}

int chpeek(bool ours, int channel) {
  IJob *j = slot(ours, channel);
  if (j == nullptr || j->queue.empty() || j->queue.front().data.empty()) return -1;
  return j->queue.front().data[0];
}

int chawait() {
  if (!ilink.ready.empty()) return 0;
  return iawait();
}

int chtakes() { return ilink.choices.ownchannels; }

bool chnewjobs() {
  distribute();
  return !iops.fresh.empty();
}

}  // namespace

const ChannelOps ichannelops = {chcount, chbegin, chuse,  chend,   chfresh,  chpending,
                                 chbusy,  chpeek,  chawait, chtakes, chnewjobs};

int igetpkt(char *data, int16_t *len) {
  for (;;) {
    IInPacket p;
    if (!nextpacket(&p)) return -1;
    if (p.data.empty()) {
      *len = 0;
      return 0;
    }
    IJob &j = J();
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
