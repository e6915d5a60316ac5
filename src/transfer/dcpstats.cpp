// The report of a finished conversation and the host status file writer.
#include "transfer/dcpstats.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "connect/currentcall.h"
#include "proto/protocol.h"
#include "support/hostable.h"
#include "support/breaksig.h"
#include "support/hostatus.h"
#include "support/hostcalls.h"
#include "support/logging.h"
#include "support/spooltemp.h"
#include "support/product.h"

time_t (*dcstatsclock)(time_t *) = time;

void resetdcpstats() { dcstatsclock = time; }

namespace {

// Counters wrap instead of overflowing.
int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void report(CallStats *call) {
  int32_t secs = add32(static_cast<int32_t>(dcstatsclock(nullptr)), -call->connected);
  call->conntime = add32(call->conntime, secs);
  uint32_t rate = 0;
  if (secs > 0)
    rate = (static_cast<uint32_t>(call->bytessent) + static_cast<uint32_t>(call->bytesrecv)) /
           static_cast<uint32_t>(secs);
  logmsg(0, "%ld files sent, %ld files received, %ld bytes sent, %ld bytes received",
         static_cast<long>(call->filessent), static_cast<long>(call->filesrecv),
         static_cast<long>(call->bytessent), static_cast<long>(call->bytesrecv));
  // The stream protocols send no packets: a count of 0 would only mislead.
  char letter = curproto.letter;
  if ((letter == 't' || letter == 'e') && call->packets == 0)
    logmsg(0, "%c protocol (a stream, no packets), %ld errors, connection time %ld:%02ld, %ld bytes/second",
           letter, static_cast<long>(call->errors), static_cast<long>(secs / 60), static_cast<long>(secs % 60),
           static_cast<long>(rate));
  else
    logmsg(0, "%ld packets transferred, %ld errors, connection time %ld:%02ld, %ld bytes/second",
           static_cast<long>(call->packets), static_cast<long>(call->errors),
           static_cast<long>(secs / 60), static_cast<long>(secs % 60), static_cast<long>(rate));
}

void accumulate(CallStats *host, const CallStats &call) {
  if (host->connected < call.connected) host->connected = call.connected;
  if (host->answered < call.answered) host->answered = call.answered;
  host->conntime = add32(host->conntime, call.conntime);
  host->calls = add32(host->calls, call.calls);
  host->filessent = add32(host->filessent, call.filessent);
  host->filesrecv = add32(host->filesrecv, call.filesrecv);
  host->bytessent = add32(host->bytessent, call.bytessent);
  host->bytesrecv = add32(host->bytesrecv, call.bytesrecv);
  host->errors = add32(host->errors, call.errors);
  host->packets = add32(host->packets, call.packets);
}

}  // namespace

void dcstats() {
  CurrentCall &cc = currentcall;
  HostEntry *host = cc.hostp;
  if (host == nullptr) {
    logmsg(0, "dcstats: host structure pointer is NULL");
    FATALEXIT();
  }
  if (host->name != cc.remotename) return;
  CallStats &call = cc.callstats;
  if (call.connected <= 0)
    logmsg(0, "Unable to print information for host %s (%s)", cc.remotename, host->name.c_str());
  else
    report(&call);
  if (!host->stats) host->stats = std::make_unique<CallStats>();
  accumulate(host->stats.get(), call);
}

namespace {

void put16(FILE *fp, size_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, fp);
}

void writeheader(FILE *fp) {
  put16(fp, std::strlen(PRODUCT_NAME));
  put16(fp, std::strlen(PRODUCT_VERSION));
  std::fputs(PRODUCT_NAME, fp);
  std::fputs(PRODUCT_VERSION, fp);
  unsigned char start[4];
  uint32_t u = static_cast<uint32_t>(hoststatus.statusstart);
  for (int i = 0; i < 4; i++) start[i] = static_cast<unsigned char>(u >> (8 * i));
  std::fwrite(start, 1, 4, fp);
}

void writehosts(FILE *fp) {
  for (HostEntry *h = walkhosts(1, HOST_GATEWAY); h != BADHOST; h = walkhosts(0, HOST_GATEWAY)) {
    if (!h->stats) h->stats = std::make_unique<CallStats>();
    h->stats->status = h->status;
    unsigned char rec[CALLSTATS_SIZE];
    packcallstats(*h->stats, rec);
    put16(fp, h->name.size());
    put16(fp, CALLSTATS_SIZE);
    std::fwrite(h->name.data(), 1, h->name.size(), fp);
    std::fwrite(rec, 1, sizeof rec, fp);
    *h->stats = CallStats();
  }
}

// A new file beside "hostatus" (its name carries our process id), private to the spool owner like every
// other spool file (mkstemp makes it 0600 whatever the umask).
FILE *opennew(char *tmpname) {
  int fd = mkstemp(tmpname);
  if (fd < 0) return nullptr;
  fchmod(fd, 0600);
  FILE *fp = fdopen(fd, "wb");
  if (fp == nullptr) {
    close(fd);
    unlink(tmpname);
  }
  return fp;
}

}  // namespace

namespace {

// Exclusive use of the status file among the runs sharing the spool
// directory: a flock on the directory itself (no lock file to leave
// behind).  -1 when it cannot be had (the file is written anyway).
int lockstatus() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
    checkbreak();
  }
  return fd;
}

// The status file as it is on disk now; false when there is none (or its
// header is damaged): then only this run's records count.
bool readdisk(int32_t *start, std::map<std::string, DiskRecord> *records) {
  FILE *fp = std::fopen("hostatus", "rb");
  if (fp == nullptr) return false;
  std::vector<unsigned char> data;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(fp);
  return parsehoststatus(data.data(), data.size(), start, records);
}

// What this run added to a host (its record now less its baseline) on top
// of what the file holds now; the later of the two times; this run's
// status when the run changed it, else the file's.
void merge(HostEntry *h, const CallStats *disk, bool diskstatus) {
  CallStats base;
  base.status = HOST_NEW;  // no baseline: every status is this run's
  auto b = hoststatus.baseline.find(h->name);
  if (b != hoststatus.baseline.end()) base = b->second;
  CallStats from = disk ? *disk : CallStats();
  CallStats &cur = *h->stats;
  int32_t CallStats::*const sums[] = {&CallStats::calls,     &CallStats::conntime,
                                       &CallStats::filessent, &CallStats::filesrecv,
                                       &CallStats::bytessent, &CallStats::bytesrecv,
                                       &CallStats::errors,    &CallStats::packets};
  for (auto f : sums) cur.*f = add32(from.*f, add32(cur.*f, -(base.*f)));
  if (cur.connected < from.connected) cur.connected = from.connected;
  if (cur.answered < from.answered) cur.answered = from.answered;
  if (h->status == base.status && diskstatus) h->status = static_cast<HostState>(from.status);
}

// Bring the host table up to the file on disk plus this run's additions.
void mergedisk() {
  int32_t start = 0;
  std::map<std::string, DiskRecord> disk;
  if (readdisk(&start, &disk)) hoststatus.statusstart = start;
  for (HostEntry *h = walkhosts(1, HOST_GATEWAY); h != BADHOST; h = walkhosts(0, HOST_GATEWAY)) {
    if (!h->stats) h->stats = std::make_unique<CallStats>();
    auto d = disk.find(h->name);
    if (d == disk.end())
      merge(h, nullptr, false);
    else
      merge(h, &d->second.stats, d->second.statusvalid);
  }
}

}  // namespace

void writestatus() {
  // A break acted on while the file is written must not write it again
  // (the flock of a second descriptor would wait for this one forever).
  static bool writing = false;
  if (writing) return;
  writing = true;
  int lockfd = lockstatus();
  mergedisk();
  std::string name = spooltemplate("hostatus");
  char *tmpname = &name[0];
  FILE *fp = opennew(tmpname);
  if (fp != nullptr) {
    writeheader(fp);
    writehosts(fp);
    bool ok = std::fflush(fp) == 0 && !std::ferror(fp) && fsync(fileno(fp)) == 0;
    if (!ok) {
      REPORTERR("hostatus");
      std::clearerr(fp);
    }
    if (std::fclose(fp) != 0 && ok) {
      REPORTERR("hostatus");
      ok = false;
    }
    if (ok && std::rename(tmpname, "hostatus") != 0) {
      REPORTERR("hostatus");
      ok = false;
    }
    if (!ok) unlink(tmpname);
  }
  snapshotbaseline();  // the records are cleared: from here on all is new
  savehostcalls();
  if (lockfd >= 0) close(lockfd);
  writing = false;
}
