// Goodput of a "g" file transfer over a line of 9600 bit/s (10 bits a
// byte) with 50 ms one-way latency, against the bound of a full window,
// 9600 / 10 x 64 / 70 bytes a second; and the processor time of both ends.
//   bench_gline [clean|faults] [bytes]    (default: clean, 1 MB)
// "faults" drops and invents bytes at one per 10,000 bytes in all.
#include <cstring>
#include <string>

#include "bench_gengines.h"
#include "proto/test_grelay.h"

int main(int argc, char **argv) {
  bool faults = argc > 1 && strcmp(argv[1], "faults") == 0;
  size_t bytes = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1000000;
  RelayFaults f;
  f.bytespersec = 960;
  f.latency = 0.050;
  f.seed = 12345;
  if (faults) f.droprate = f.insertrate = 20000;
  Relay relay(f);
  int sfd, rfd;
  BenchGate gate;
  pid_t sender = benchend(relay.end[0], relay.end[1], true, bytes, sfd, gate);
  pid_t receiver = benchend(relay.end[1], relay.end[0], false, bytes, rfd, gate);
  close(relay.end[0]);
  close(relay.end[1]);
  gate.open();
  EndReport s, r;
  bool sok = benchcollect(sender, sfd, s), rok = benchcollect(receiver, rfd, r);
  RelayCounts n = relay.finish();
  double bound = 9600.0 / 10 * 64 / 70;
  double goodput = static_cast<double>(bytes) / s.seconds;
  printf("g over 9600 bit/s, 50 ms latency%s: %zu bytes in %.1f s, intact %s\n", faults ? ", faults 1/10000" : "",
         bytes, s.seconds, sok && rok && s.ok && r.ok ? "yes" : "NO");
  printf("goodput %.1f B/s against the bound %.1f B/s: %.1f %% (aim >= 97 %%)\n", goodput, bound,
         100 * goodput / bound);
  printf("faults %ld dropped, %ld inserted; resent %d by the sender (%d time-outs), RJ sent %d by the receiver\n",
         n.dropped, n.inserted, s.resent, s.timeouts, r.nakssent);
  printf("processor time: sender %.2f s (%.2f %% of one core), receiver %.2f s (%.2f %%) (aim < 2 %%)\n", s.cpu,
         100 * s.cpu / s.seconds, r.cpu, 100 * r.cpu / s.seconds);
  return sok && rok && s.ok && r.ok ? 0 : 1;
}
