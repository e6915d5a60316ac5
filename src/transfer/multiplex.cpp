// The jobs of a conversation side by side (see multiplex.h).

#include "transfer/multiplex.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "connect/currentcall.h"
#include "connect/systems.h"
#include "proto/protocol.h"
#include "support/breaksig.h"
#include "support/logging.h"
#include "transfer/dcpxfer.h"
#include "transfer/workledger.h"
#include "transfer/xfercontext.h"

namespace {

struct Job {
  bool ours = false;      // a line of our work; else a command of the peer's
  int channel = 0;
  char start = 'e';
  bool waiting = false;   // for something from the peer
  bool yielded = false;   // gave way to others with something to do
  bool finished = false;
  // Under the baton's mutex: in fsync without the baton, or back from it
  // and waiting for the baton.
  bool syncing = false;
  bool synced = false;
  char result = 0;        // runjob's
  std::string wholerecord;  // a file received whole (partial.h)
  std::thread thread;
};

// Only the holder runs: the multiplexer while turn is null, else that
// job.  Made once and never destroyed: a job's thread may still wait on
// it while the program exits.
struct Baton {
  std::mutex m;
  std::condition_variable cv;
  Job *turn = nullptr;
};

struct Multiplexer {
  Baton *baton = nullptr;
  const ChannelOps *ops = nullptr;
  int16_t role = 0;
  std::vector<Job *> jobs;  // started, not yet reaped
  bool failing = false;     // the call is to end
  char failure = 0;         // how: "s" or "t"
  bool mayoffer = false;    // we may start jobs of our own
  bool scanover = false;    // the work scan found no more work files
  int hchannel = 0;         // our H waits for its reply on this channel
  int hnchannel = 0;        // the peer's H, answered HN once our jobs started
  std::vector<std::string> wholerecords;
};

Multiplexer mx;
thread_local Job *self = nullptr;  // the calling thread's job; none: the multiplexer

void fail(char how) {
  if (mx.failing) return;
  mx.failing = true;
  mx.failure = how;
}

// A thread waiting for the baton (or in fsync without it) keeps the break
// signals blocked, so that they go to the thread that runs: a job waiting
// in the line's poll is cut short by the signal as the multiplexer would be.
struct BreakBlocked {
  sigset_t old;
  BreakBlocked() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &s, &old);
  }
  ~BreakBlocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
  BreakBlocked(const BreakBlocked &) = delete;
  BreakBlocked &operator=(const BreakBlocked &) = delete;
};

// The multiplexer lets `to` run, and goes on when the baton comes back.
void handto(Job *to) {
  Baton &b = *mx.baton;
  BreakBlocked quiet;
  std::unique_lock<std::mutex> lock(b.m);
  b.turn = to;
  b.cv.notify_all();
  b.cv.wait(lock, [&b] { return b.turn == nullptr; });
}

// A job gives the baton back, and goes on when it is its turn again.
void giveback() {
  Baton &b = *mx.baton;
  Job *me = self;
  BreakBlocked quiet;
  std::unique_lock<std::mutex> lock(b.m);
  b.turn = nullptr;
  b.cv.notify_all();
  b.cv.wait(lock, [&b, me] { return b.turn == me; });
}

bool othersready();
bool syncstate(Job *j, bool back);
int freechannel();

// Whether the multiplexer, given the baton now, would only wait for the
// line: no job of the peer's to start, no other job with something to do
// or in fsync, no job to reap, no work of ours to start, no hang-up to
// answer, no break to act on.
bool onlythelinecango() {
  if (breakpending || mx.ops->newjobs() || othersready() || mx.hnchannel != 0) return false;
  if (mx.hchannel != 0 && mx.ops->pending(true, mx.hchannel)) return false;
  for (Job *j : mx.jobs)
    if (j->finished || syncstate(j, false)) return false;
  bool workleft = workfile != nullptr || !mx.scanover;
  return !(mx.hchannel == 0 && mx.mayoffer && workleft && freechannel() != 0);
}

// The protocol's wait: nothing has come for the calling job.
int jobwait() {
  if (mx.failing) return -1;
  if (self == nullptr) return mx.ops->await();  // the multiplexer's own hang-up
  // When the multiplexer would only wait for the line, the job waits for
  // it itself: two hand-overs fewer for each read (most of them, on a
  // stream of one file).
  if (onlythelinecango()) {
    if (mx.ops->await() == 0) return 0;
    fail('s');
    return -1;
  }
  self->waiting = true;
  giveback();
  self->waiting = false;
  return mx.failing ? -1 : 0;
}

bool othersready() {
  for (Job *j : mx.jobs)
    if (j != self && !j->finished &&
        (j->yielded || (j->waiting && mx.ops->pending(j->ours, j->channel))))
      return true;
  return false;
}

// The protocol's yield after a packet sent.
int jobyield() {
  if (mx.failing) return -1;
  if (self == nullptr || !othersready()) return 0;
  self->yielded = true;
  giveback();
  self->yielded = false;
  return mx.failing ? -1 : 0;
}

bool syncstate(Job *j, bool back) {
  std::lock_guard<std::mutex> lock(mx.baton->m);
  return back ? j->synced : j->syncing || j->synced;
}

void jobmain(Job *j) {
  self = j;
  {
    Baton &b = *mx.baton;
    BreakBlocked quiet;
    std::unique_lock<std::mutex> lock(b.m);
    b.cv.wait(lock, [&b, j] { return b.turn == j; });
  }
  mx.ops->use(j->ours, j->channel);
  xferctx().callerrole = mx.role;
  xferctx().masterrole = j->ours ? 1 : 0;
  char r = runjob(j->start);
  if (r == 's' || r == 't') endjob();
  j->wholerecord = xferctx().wholerecord;
  xferctx().wholerecord.clear();
  resetxfer();
  mx.ops->end();
  j->result = r;
  j->finished = true;
  Baton &b = *mx.baton;
  std::lock_guard<std::mutex> lock(b.m);
  b.turn = nullptr;
  b.cv.notify_all();
}

void reap() {
  for (size_t i = 0; i < mx.jobs.size();) {
    Job *j = mx.jobs[i];
    if (!j->finished) {
      i++;
      continue;
    }
    j->thread.join();
    if (!j->wholerecord.empty()) mx.wholerecords.push_back(j->wholerecord);
    if (j->result == 's' || j->result == 't') fail(j->result);
    delete j;
    mx.jobs.erase(mx.jobs.begin() + static_cast<long>(i));
  }
}

// A job of the peer's that we cannot take now: on a channel beyond those
// we offered, or with no thread for it.  Its command is refused for now
// ("SN9", "RN9", "EN9"), so the peer keeps the work queued; the data of a
// refused file is dropped up to its end.
void refusejob(int c) {
  mx.ops->use(false, c);
  if (!getcmd(xferctx().cmdline)) {
    mx.ops->end();
    fail('s');
    return;
  }
  char verb = xferctx().cmdline[0];
  const char *reply = verb == 'S' ? "SN9" : verb == 'R' ? "RN9" : verb == 'E' ? "EN9" : "XN";
  logmsg(1, "multiplex: no room for another job of %s's on channel %d: %s", currentcall.remotename, c,
         reply);
  bool sent = sendcmd(reply) != 0;
  mx.ops->end();
  if (!sent) fail('s');
}

// False when no thread could be made for the job.
bool startjob(bool ours, int channel, char start) {
  Job *j = new Job;
  j->ours = ours;
  j->channel = channel;
  j->start = start;
  try {
    j->thread = std::thread(jobmain, j);
  } catch (const std::system_error &e) {
    logmsg(0, "multiplex: cannot start a job: %s", e.what());
    delete j;
    // With jobs still running, ours waits for one of them to end.
    if (ours && mx.jobs.empty()) fail('t');
    return false;
  }
  mx.jobs.push_back(j);
  handto(j);
  return true;
}

// Whether a work file is open for the next line of ours.  A scan that
// ended is started again only when `again`.
bool morework(bool again) {
  if (!mx.mayoffer || mx.failing) return false;
  if (workfile != nullptr) return true;
  if (mx.scanover && !again) return false;
  char r = scandir(currentcall.remotename);
  mx.scanover = r != 'e';
  if (r == 't') fail('t');
  return r == 'e';
}

int freechannel() {
  int n = mx.ops->count();
  for (int c = 1; c <= n; c++)
    if (!mx.ops->busy(true, c)) return c;
  return 0;
}

// The caller has no job open and no work left: it asks to hang up.
void askhangup() {
  int c = freechannel();
  if (c == 0) return;
  mx.ops->use(true, c);
  if (!sendcmd("H")) {
    fail('s');
    return;
  }
  mx.hchannel = c;
}

// The reply to our H.  "u" after HY.
char hangupreply() {
  if (!getcmd(xferctx().sendbuf)) {
    fail('s');
    return 0;
  }
  const char *reply = xferctx().sendbuf;
  if (reply[0] == 'H' && reply[1] == 'N') {
    logmsg(2, "multiplex: %s has work: the call goes on", currentcall.remotename);
    mx.ops->end();
    mx.hchannel = 0;
    return 0;
  }
  if (reply[0] == 'H' && reply[1] == 'Y') {
    bool sent = sendcmd("HY") != 0;
    mx.ops->end();
    mx.hchannel = 0;
    if (!sent) {
      fail('s');
      return 0;
    }
    currentcall.hungup = true;  // both sides agreed: the call ended well
    return 'u';
  }
  logmsg(0, "Invalid response from remote: %s", reply);
  fail('t');
  return 0;
}

// The peer's H on channel c.  "u" when we agree (no job open, no work
// left); otherwise HN goes once our work has started.
char peerhangup(int c) {
  mx.ops->use(false, c);
  if (!getcmd(xferctx().cmdline)) {
    fail('s');
    return 0;
  }
  // It asks only with no job open: every C reply of ours reached it.
  dropallwhole();
  if (!mx.jobs.empty() || morework(true)) {
    mx.ops->end();
    mx.hnchannel = c;
    return 0;
  }
  bool agreed = sendcmd("HY") != 0 && getcmd(xferctx().recvbuf) != 0;
  mx.ops->end();
  if (!agreed) {
    fail('s');
    return 0;
  }
  currentcall.hungup = true;  // both sides agreed: the call ended well
  return 'u';
}

void answerhn() {
  mx.ops->use(false, mx.hnchannel);
  bool sent = sendcmd("HN") != 0;
  mx.ops->end();
  mx.hnchannel = 0;
  if (!sent) fail('s');
}

// One turn of the loop: whatever can go on.  "u" once the hang-up is
// agreed.
char step(bool *ran) {
  // The peer's new jobs.
  for (int c; !mx.failing && (c = mx.ops->fresh()) > 0;) {
    *ran = true;
    if (mx.ops->peek(false, c) == 'H') {
      if (char outcome = peerhangup(c)) return outcome;
      continue;
    }
    if (c > mx.ops->takes() || !startjob(false, c, 'm')) refusejob(c);
  }
  // Jobs with something to read, or that gave way to others.
  for (size_t i = 0; i < mx.jobs.size(); i++) {
    Job *j = mx.jobs[i];
    if (j->finished) continue;
    if (mx.failing || j->yielded || syncstate(j, true) ||
        (j->waiting && mx.ops->pending(j->ours, j->channel))) {
      handto(j);
      *ran = true;
    }
  }
  reap();
  if (mx.failing) return 0;
  // Our work, while a channel is free.
  while (mx.hchannel == 0 && !mx.failing) {
    int c = freechannel();
    if (c == 0 || !morework(false)) break;
    if (!startjob(true, c, 'e')) break;
    *ran = true;
    reap();  // a job that found no line left ends at once
  }
  if (mx.failing) return 0;
  if (mx.hnchannel != 0) {
    answerhn();
    *ran = true;
  }
  if (mx.hchannel != 0 && mx.ops->pending(true, mx.hchannel)) {
    *ran = true;
    return hangupreply();
  }
  if (mx.role == 1 && mx.hchannel == 0 && mx.jobs.empty() && !morework(true)) {
    askhangup();
    *ran = true;
  }
  return 0;
}

}  // namespace

int jobfsync(int fd) {
  Job *me = self;
  if (me == nullptr) return fsync(fd);
  Baton &b = *mx.baton;
  BreakBlocked quiet;
  {
    std::lock_guard<std::mutex> lock(b.m);
    me->syncing = true;
    b.turn = nullptr;
    b.cv.notify_all();
  }
  int r = fsync(fd);
  int saved = errno;
  {
    std::unique_lock<std::mutex> lock(b.m);
    me->syncing = false;
    me->synced = true;
    b.cv.wait(lock, [&b, me] { return b.turn == me; });
    me->synced = false;
  }
  errno = saved;
  return r;
}

char multiplex(int16_t role) {
  Baton *baton = mx.baton != nullptr ? mx.baton : new Baton;
  mx = Multiplexer();
  mx.baton = baton;
  mx.ops = curproto.channels;
  mx.role = role;
  mx.mayoffer = role == 1 || maysendfiles();
  mx.ops->begin(jobwait, jobyield);
  ledgershared(true);
  logmsg(2, "multiplex: up to %d jobs of ours at once", mx.ops->count());
  char outcome = 0;
  while (outcome == 0) {
    checkbreak();
    bool ran = false;
    outcome = step(&ran);
    if (outcome != 0) break;
    if (mx.failing) {
      if (mx.jobs.empty()) break;
      continue;
    }
    if (ran) continue;
    // Nothing to do but wait: for a job's sync to end, else for the peer.
    Job *syncing = nullptr;
    for (Job *j : mx.jobs)
      if (syncing == nullptr && syncstate(j, false)) syncing = j;
    if (syncing != nullptr)
      handto(syncing);
    else if (mx.ops->await() != 0)
      fail('s');
  }
  // Every line still in flight stays queued.
  ledgershared(false);
  if (outcome == 'u') {
    // The peer asked to hang up, or agreed: it read every "CY" of ours.
    for (const std::string &r : mx.wholerecords) {
      xferctx().wholerecord = r;
      dropwholerecord();
    }
  }
  mx.wholerecords.clear();
  return outcome != 0 ? outcome : mx.failure;
}
