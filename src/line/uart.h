// The line driver: the user-space stand-in for the interrupt-driven UART
// driver beneath the serial port service.
//
// Principles of operation.  Each port has a control block (UartPort) with a
// 1024-byte receive ring and a 256-byte transmit ring.  There is no
// interrupt: a pump moves bytes between the operating system descriptor and
// the rings with non-blocking reads and writes.  The pump runs inside every
// driver operation and inside every wait, so the rings behave as if an
// interrupt handler filled and drained them behind the caller's back.
//
// The pump reads at most as many bytes as the receive ring has room for;
// the rest stays queued in the operating system, which stands for the time
// between a byte's arrival and its interrupt.  With flow control 'E' the
// pump removes XON/XOFF (with or without bit 7) from the received stream,
// clears bit 7 of every stored byte, sends XOFF when more than 512 bytes
// wait and XON once fewer than 64 remain, and holds transmission while the
// remote has sent XOFF.
//
// Emptying the rings (uartconfig) drops what the driver holds; bytes the
// system has received and the pump has not yet taken are not dropped: on a
// socket or an adopted descriptor they are the peer's data sent before the
// line was opened or reprogrammed.
//
// Ready rule: a direct line ('D') is always ready; a modem line ('M') is
// ready while DSR and CTS are present.  Lines without modem control lines
// (pseudo-terminals, sockets, pipes) report DCD, DSR and CTS present.
//
// An end of file or a reset from the other side makes the line one on which
// nothing more arrives; a failed write discards what is queued and counts a
// transmit error.  Waits block in poll(); after EINTR they call
// checkbreak() and go on with the time that remains.
//
// Ports: blocks 1 to 4 are COM1 to COM4; block 0 serves every other line
// (device paths, TCP, standard input and output, attached descriptors).
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

#include "line/execchild.h"

enum class LineKind : uint8_t {
  None,    // nothing attached
  Serial,  // a terminal device with modem control lines
  Pty,     // a terminal without modem lines (a pseudo-terminal)
  Socket,  // a stream socket (TCP, socket pair)
  Pipe,    // any other descriptor (pipes, files)
};

enum UartCounter {
  CNT_OVERFLOW = 0, CNT_OVERRUN, CNT_BREAK, CNT_FRAMING, CNT_PARITY,
  CNT_TRANSMIT, CNT_DSR, CNT_CTS, CNT_COUNT
};

constexpr int RXRING = 1024;
constexpr uint32_t PACEMAX = 100000000;  // bytes per second: a line too fast to pace
constexpr int TXRING = 256;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Modem status byte in the 8250 layout.
constexpr uint8_t MSR_DCD = 0x80, MSR_RI = 0x40, MSR_DSR = 0x20, MSR_CTS = 0x10;
constexpr uint8_t MSR_DDCD = 0x08, MSR_TERI = 0x04, MSR_DDSR = 0x02, MSR_DCTS = 0x01;

struct UartPort {
  uint8_t number = 0;         // 0 (other lines) or 1..4
  bool installed = false;
  std::string target;         // the line to open: device path, tcp:..., stdio, exec:...
  std::string address;        // exec: and tcp:%s: the neighbour's address put in for %s
  int adoptfd = -1;           // a descriptor handed over instead of a target
  int rfd = -1, wfd = -1;     // read and write descriptors (equal but for stdio)
  LineKind kind = LineKind::None;
  bool console = false;       // the line is standard input and output
  bool rxeof = false;         // the other side has gone: nothing more arrives
  bool rxseen = false;        // at least one byte has arrived since the open
  bool txdead = false;        // writes fail: queued bytes are discarded
  bool carrier = false;       // a modem line has shown carrier since DTR was last dropped

  uint16_t speed = 0;
  char linetype = 'D';
  char parity = 'N';
  uint8_t stopbits = 1;
  char flow = 'D';
  uint8_t xoffsent = 0, stoppedbyremote = 0, priorityqueued = 0, ready = 0;
  uint16_t counters[CNT_COUNT] = {};

  uint16_t txout = 0, txin = 0, rxout = 0, rxin = 0;
  uint16_t txcount = 0, rxcount = 0;
  uint8_t txring[TXRING] = {};
  uint8_t rxring[RXRING] = {};

  uint8_t lastlines = 0;      // previous modem line reading (change bits)
  bool havetermios = false;   // the original settings to put back
  struct termios savedtermios {};
  int savedflags = -1;        // original descriptor status flags
  int savedwflags = -1;
  bool haveicount = false;    // kernel error counters at install
  int icountbase[5] = {};     // overrun, buf_overrun, brk, frame, parity
  int stallms = 30000;        // a transmit wait with no progress gives up after this
  ExecChild exec;             // the command of an exec: line
  bool tcpsock = false;       // a TCP socket: MSG_MORE holds bytes back there
  std::vector<uint8_t> held;  // bulk bytes sent with `more` on other lines
  // Paced bulk reads (uartreadfor): the rate in bytes per second assumed
  // for the bytes still to come, 0 on lines that are not paced; never
  // below the speed the line is set to.
  uint32_t rxpace = 0;
  bool rxmore = false;        // the last bulk read filled its buffer: more may wait
  uint32_t rxreads = 0;       // reads from the system by the bulk path (counted for tests)
};

struct UartDriver {
  int current = 0;
  UartPort ports[5];
};

extern UartDriver uart;

// Back to the start: every block closed and cleared (tests).
void uartreset();
UartPort &uartport();

// The operations the serial port service relies on.
void uartselect(int n);
// Name the line the current block opens at install, or hand it an open
// descriptor (which it then owns and closes at remove).
void uarttarget(const char *name);
void uartadopt(int fd, const char *name);
void uartsavevec();
int uartinstall();
void uartremove();
void uartconfig(uint16_t speed, char linetype, char parity, uint8_t stopbits, char flow);
void uartquiet();
void uartdtroff();
void uartdtron();
uint16_t uartrxcount();
// The receive count, taking input from the system first only when the ring
// holds fewer than `wanted` bytes (saves a system call per look when the
// ring is already well filled).
uint16_t uartrxready(uint16_t wanted);
int uartgetc();
void uartputc(uint8_t byte);
void uartbreak();
void uartcounters(uint16_t out[CNT_COUNT]);
uint8_t uartmodem();

// The line is gone: the other side closed it or hung up (end of file, a
// reset, a failed write), or a modem line that had carrier lost it.
// Bytes already in the receive ring may still be read.
bool uartgone();

// The status byte for modem lines `lines` (top four bits) read after
// `previous`: the lines and their change bits, trailing edge only for ring.
uint8_t uartmsr(uint8_t lines, uint8_t previous);

// Whether the speed can be programmed on the current port.
bool uartspeedok(uint16_t speed);

// Internal to the driver, visible for its tests.
void uartpriority(uint8_t byte);
void uartstore(const uint8_t *data, size_t n);  // receive path of the pump
bool uartsendable();                             // bytes that may go out now
void uartmodemevent();                           // modem lines looked at: ready rule
void uartputwait();                              // wait for room in the transmit ring

// The pump and the waits (uartpump.cpp).  All times in milliseconds.
// One non-blocking pass: take input when `input` is set, send what may go.
void uartservice(bool input);
// Block in poll() until the line has input or output progress, or `ms`
// passes; then service.  A pending break signal runs checkbreak().
void uartblock(int ms);
// The same wait for the bulk path: input is only watched for (`input`),
// never taken into the ring, so that the reader takes it in one read; the
// output is serviced.
void uartwaitbulk(int ms, bool input);
// Wait until at least `wanted` bytes wait or `ms` passes; the count.
uint16_t uartwaitrx(uint16_t wanted, int ms);
// Pump for `ms` milliseconds whatever arrives.
void uartidle(int ms);
// Hand queued bytes to the operating system: return once the transmit ring
// is empty, or transmission is held (XOFF, not ready), or the line is dead.
void uartpush();
// Wait until every queued byte has left (our ring and the system's output
// queue); true when it did within `ms`.
bool uartdrain(int ms);

// The bulk path (uartbulk.cpp), for lines without XON/XOFF: large blocks
// go between the caller's buffer and the descriptors without passing
// through the rings, so that the rings' sizes do not bound throughput.
// Take what the receive ring holds, then what the system has received, up
// to `max` bytes, without waiting; the count (0: nothing there now).  With
// XON/XOFF on, only the ring is emptied (the pump must see every byte).
size_t uartreadbulk(uint8_t *buffer, size_t max);
// Wait until at least `wanted` bytes (at most `max`) can be taken, or `ms`
// passes, then take them as uartreadbulk does; the count (fewer than
// `wanted` after the time or at the end of the line).  Made for the rest of
// a packet whose start was read: on a terminal (a serial device or a
// pseudo-terminal) with a speed set, once bytes are missing it sleeps for
// the time they take at the line's rate instead of waking at every
// arrival, and reads them together.  The rate is learnt from the line:
// at first none is assumed (a pseudo-terminal carries bytes at any speed)
// and each arrival is waited for; bytes that come apart while a count is
// waited for give the rate, never below the speed set (10 bits a byte), so
// a sleep never outlasts the time the bytes take at that speed.  After a
// sleep the rate goes up at once when clearly more came than it was for,
// down by halves when fewer came.  Other lines wake when input arrives.  With XON/XOFF the wait is on the ring.  `ahead`: bytes likely
// to follow the wanted ones at once (the start of the next packet); a
// paced sleep lasts for them too, so that a stream is read in one wake-up
// a packet, but the wait ends without them.
size_t uartreadfor(uint8_t *buffer, size_t max, size_t wanted, int ms, size_t ahead = 0);
// True when nothing more can arrive: the other side has gone and the ring
// is empty.
bool uartrxgone();
// Send what the transmit ring holds, then `length` bytes straight to the
// system, waiting in poll() while its buffer is full.  True when every
// byte was handed over; false when the line failed or took nothing for
// stallms (a transmit error is counted and the bytes are dropped).  A line
// that may not send now (XON/XOFF, modem not ready) goes through the ring.
// With `more` on a TCP socket, the system may hold the bytes back to fill
// whole packets with what follows; on any other line the driver holds them
// (up to HOLDMAX bytes) so that a pipe or a command such as ssh gets a few
// large writes rather than many small ones.  uartflushbulk() sends what is
// held; so does every wait of the driver and every other write.
bool uartwritebulk(const uint8_t *data, size_t length, bool more);
void uartflushbulk();
// Send what the driver holds now (no-op when nothing is held).
void uartsendheld();
constexpr size_t HOLDMAX = 65536;
