// The line driver's operations on the current port's control block: rings,
// flow control, ready rule, modem controls and counters.
#include "line/uart.h"

#include <climits>
#include <unistd.h>

#include "line/lineos.h"
#include "support/logging.h"

UartDriver uart;

namespace {
constexpr int READYWAITMS = 5000;   // uartdtron: wait for the modem to be ready
constexpr int READYGRACEMS = 2000;  // and then this much more
constexpr int READYTICKMS = 100;    // how often the modem lines are looked at

void emptyrings(UartPort &p) {
  p.txout = p.txin = p.rxout = p.rxin = 0;
  p.txcount = p.rxcount = 0;
}

bool readyrule(UartPort &p, uint8_t lines) {
  return p.linetype == 'D' || ((lines & MSR_DSR) && (lines & MSR_CTS));
}

uint16_t clamp16(long v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// Add the kernel's error counts since the last look to our counters.
void foldicount(UartPort &p) {
  static const UartCounter slot[5] = {CNT_OVERRUN, CNT_OVERFLOW, CNT_BREAK, CNT_FRAMING,
                                      CNT_PARITY};
  int ic[5];
  lineicount(p, ic);
  for (int i = 0; i < 5; i++) {
    if (ic[i] > p.icountbase[i])
      p.counters[slot[i]] = clamp16(static_cast<long>(p.counters[slot[i]]) + ic[i] - p.icountbase[i]);
    p.icountbase[i] = ic[i];
  }
}
}  // namespace

UartPort &uartport() { return uart.ports[uart.current]; }

void uartreset() {
  for (UartPort &p : uart.ports) {
    if (p.installed || p.rfd >= 0) lineclosos(p);
    if (p.adoptfd >= 0) close(p.adoptfd);
  }
  uart = UartDriver();
  stdiolinerelease();
}

void uartselect(int n) { uart.current = (n >= 0 && n <= 4) ? n : 0; }

void uarttarget(const char *name) {
  UartPort &p = uartport();
  p.target = name ? name : "";
  p.adoptfd = -1;
}

void uartadopt(int fd, const char *name) {
  UartPort &p = uartport();
  p.target = name ? name : "";
  p.address.clear();
  p.adoptfd = fd;
}

// Nothing to remember: there is no interrupt vector to take over.
void uartsavevec() {}

int uartinstall() {
  UartPort &p = uartport();
  if (p.installed) return 1;
  for (uint16_t &c : p.counters) c = 0;
  if (!lineopenos(p)) return 0;
  p.number = static_cast<uint8_t>(uart.current);
  p.rxeof = p.txdead = p.carrier = p.rxseen = false;
  p.lastlines = 0;
  int ic[5];
  lineicount(p, ic);
  for (int i = 0; i < 5; i++) p.icountbase[i] = ic[i];
  p.installed = true;
  return 1;
}

void uartremove() {
  UartPort &p = uartport();
  if (!p.installed) return;
  uartsendheld();  // bulk bytes held back still go before the close
  foldicount(p);
  p.installed = false;
  lineclosos(p);
}

void uartconfig(uint16_t speed, char linetype, char parity, uint8_t stopbits, char flow) {
  UartPort &p = uartport();
  p.speed = speed;
  p.linetype = linetype;
  p.parity = parity;
  p.stopbits = stopbits;
  p.flow = flow;
  p.xoffsent = p.stoppedbyremote = p.priorityqueued = p.ready = 0;
  emptyrings(p);
  p.rxpace = 0;
  if (!p.installed) return;
  // Not measured yet: as fast as can be (no sleeps) until arrivals show the
  // line is slow (uartreadfor).
  if ((p.kind == LineKind::Serial || p.kind == LineKind::Pty) && speed > 0) p.rxpace = PACEMAX;
  p.lastlines = linemodemlines(p);
  p.ready = readyrule(p, p.lastlines) ? 1 : 0;
  lineraw(p, speed);
}

// Nothing to stop: bytes move only while the pump runs.
void uartquiet() {}

void uartdtroff() {
  UartPort &p = uartport();
  if (p.installed) linedtr(p, false);
  p.carrier = false;  // our own hang-up: the next call brings carrier anew
}

void uartdtron() {
  UartPort &p = uartport();
  if (!p.installed) {
    p.ready = 0;
    return;
  }
  linedtr(p, true);
  for (int waited = 0; waited < READYWAITMS; waited += READYTICKMS) {
    p.ready = readyrule(p, linemodemlines(p)) ? 1 : 0;
    if (p.ready) return;
    uartidle(READYTICKMS);
  }
  uartidle(READYGRACEMS);
  uint8_t lines = linemodemlines(p);
  if (p.linetype != 'D') {
    if (!(lines & MSR_DSR)) p.counters[CNT_DSR]++;
    if (!(lines & MSR_CTS)) p.counters[CNT_CTS]++;
  }
  p.ready = readyrule(p, lines) ? 1 : 0;
}

uint16_t uartrxcount() {
  UartPort &p = uartport();
  if (!p.installed) return 0;
  uartservice(true);
  return p.rxcount;
}

uint16_t uartrxready(uint16_t wanted) {
  UartPort &p = uartport();
  if (!p.installed) return 0;
  if (wanted == 0 || p.rxcount < wanted) uartservice(true);
  return p.rxcount;
}

int uartgetc() {
  UartPort &p = uartport();
  if (!p.installed || p.rxcount == 0) return -1;
  uint8_t b = p.rxring[p.rxout];
  if (p.parity != 'N') b &= 0x7f;
  p.rxout = static_cast<uint16_t>((p.rxout + 1) % RXRING);
  p.rxcount--;
  if (p.flow == 'E' && p.xoffsent && p.rxcount < 64) {
    p.xoffsent = 0;
    uartpriority(XON);
    uartservice(false);  // the XON goes at once
  }
  return b;
}

void uartputc(uint8_t byte) {
  UartPort &p = uartport();
  if (!p.installed) return;
  if (!p.held.empty()) uartsendheld();  // held bulk bytes came first
  if (p.txcount >= TXRING - 1) uartputwait();
  if (p.txdead) return;
  p.txring[p.txin] = byte;
  p.txin = static_cast<uint16_t>((p.txin + 1) % TXRING);
  p.txcount++;
}

void uartpriority(uint8_t byte) {
  UartPort &p = uartport();
  if (p.priorityqueued) {
    // The earlier flow-control byte has not gone yet; the new one replaces
    // it (XOFF then XON unsent is the same as nothing, XON then XOFF as XOFF).
    p.txring[p.txout] = byte;
  } else if (p.txcount >= TXRING) {
    p.counters[CNT_OVERFLOW]++;
    p.txring[p.txout] = byte;
  } else {
    p.txout = static_cast<uint16_t>((p.txout + TXRING - 1) % TXRING);
    p.txring[p.txout] = byte;
    p.txcount++;
    p.priorityqueued = 1;
  }
}

void uartstore(const uint8_t *data, size_t n) {
  UartPort &p = uartport();
  for (size_t i = 0; i < n; i++) {
    uint8_t b = data[i];
    if (p.flow == 'E') {
      b &= 0x7f;
      if (b == XOFF) {
        p.stoppedbyremote = 1;
        continue;
      }
      if (b == XON) {
        p.stoppedbyremote = 0;
        continue;
      }
    }
    if (p.rxcount >= RXRING) {
      p.counters[CNT_OVERFLOW]++;
      continue;
    }
    p.rxring[p.rxin] = b;
    p.rxcount++;
    p.rxin = static_cast<uint16_t>((p.rxin + 1) % RXRING);
    if (p.flow == 'E' && !p.xoffsent && p.rxcount > 512) {
      uartpriority(XOFF);
      p.xoffsent = 1;
    }
  }
}

bool uartsendable() {
  UartPort &p = uartport();
  if (!p.installed || p.txdead || p.txcount == 0 || !p.ready) return false;
  return p.priorityqueued || !p.stoppedbyremote;
}

bool uartspeedok(uint16_t speed) {
  UartPort &p = uartport();
  return !p.installed || linespeedok(p, speed);
}

void uartbreak() {
  UartPort &p = uartport();
  if (p.installed) linebreak(p);
}

void uartcounters(uint16_t out[CNT_COUNT]) {
  UartPort &p = uartport();
  if (p.installed) foldicount(p);
  for (int i = 0; i < CNT_COUNT; i++) out[i] = p.counters[i];
}

uint8_t uartmsr(uint8_t lines, uint8_t previous) {
  uint8_t changed = lines ^ previous;
  uint8_t v = lines & (MSR_DCD | MSR_RI | MSR_DSR | MSR_CTS);
  if (changed & MSR_DCD) v |= MSR_DDCD;
  if ((previous & MSR_RI) && !(lines & MSR_RI)) v |= MSR_TERI;
  if (changed & MSR_DSR) v |= MSR_DDSR;
  if (changed & MSR_CTS) v |= MSR_DCTS;
  return v;
}

uint8_t uartmodem() {
  UartPort &p = uartport();
  if (!p.installed) return 0;
  uint8_t lines = linemodemlines(p);
  uint8_t v = uartmsr(lines, p.lastlines);
  p.lastlines = lines;
  return v;
}

bool uartgone() {
  UartPort &p = uartport();
  if (!p.installed) return false;
  if (p.rxeof || p.txdead) return true;
  if (p.kind != LineKind::Serial || p.linetype != 'M') return false;
  bool dcd = (linemodemlines(p) & MSR_DCD) != 0;
  if (dcd) p.carrier = true;
  return p.carrier && !dcd;
}
