// The serial port service: the only way the program touches its line.
//
// One line is open at a time; the service's state is the LineService
// below.  Time-outs of sread() are whole seconds of the calendar clock, so
// a time-out of n ends after between n-1 and n seconds.  sread() succeeds
// when its result is >= wanted (exactly `wanted` bytes were copied); a
// smaller result means the time-out passed and the buffer is untouched.
// swrite() queues every byte and hands them to the operating system before
// it returns, unless the remote stopped us with XOFF (or a modem line is
// not ready).  Waits block in poll() (no processor time on a silent line);
// a break signal ends them promptly through checkbreak().
//
// Every byte that crosses the line is copied to "LineData.Log" when that
// file exists in the current directory at open time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Port names (the modem file's device):
//   COM1..COM4              the device in VELKCOM1..VELKCOM4 when set (any
//                           name below), else /dev/ttyS0../dev/ttyS3
//   /path                   that terminal or pseudo-terminal device
//   tcp:HOST:PORT           a TCP connection
//   tcp-listen:[HOST:]PORT  the first caller there
//   stdio                   descriptors 0 and 1 (inetd, getty)
//   exec:COMMAND ARGS       a command's standard input and output
//                           (execline.h); `address` stands for its %s
// Any other name is logged as "Communications port must be format COMx,
// was %s" and ends the program through fatalexit.  Returns 0; -1 when the
// line could not be had (in use, missing, refused, speed not supported):
// that is logged, the port stays open but silent and reads time out.
int openline(const char *port, uint16_t speed, bool direct, const char *address = nullptr);

// Attach an already open descriptor (a socket pair or pseudo-terminal end)
// as the line; for tests, tools and benchmarks.  The descriptor is owned
// by the service from then on and closed by closeline().
int openlinefd(int fd, const char *name, uint16_t speed, bool direct);

uint16_t sread(char *buffer, uint16_t wanted, uint16_t timeout);
int swrite(const char *data, uint16_t length);
void ssendbrk(int duration);
void closeline();
void hangup();
void setspeed(uint16_t speed);
void setflow(bool on);
uint16_t getspeed();

// The speed in bits per second a terminal descriptor is set to; 0 when the
// descriptor is not a terminal or its speed is not one the service sets.
uint16_t terminalspeed(int fd);

// The port-open flag of the service.
bool lineopen();

// The open line is standard input and output ("stdio").
bool linestdio();

// The address of the far end when the open line is a TCP connection (a
// tcp-listen: caller, or standard input from inetd or a socket unit):
// "192.0.2.7:4711" or "[2001:db8::7]:4711"; empty for any other line.
std::string linepeer();

// The open line is a socket or a pipe: no modem, no terminal, nothing to
// hang up but the connection itself.
bool linenetwork();

// Whether the line is reliable: the link below it delivers every byte
// intact and in order and carries its own flow control (TCP, or a line the
// modem file marks "reliable"), so that protocols without checking may
// run on it.  openline() sets it for tcp:, tcp-listen: and exec: names and
// clears it for every other line; setreliable() marks a line after opening
// it (or unmarks one).
bool linereliable();
void setreliable(bool on);

// Whether the call may be set up and ended without the pauses made for
// modems: the line is reliable and is a socket or a pipe (TCP, a command's
// socket, a marked standard input and output that is not a terminal).
// Modem and serial lines, and terminals, are never quick.
bool linequick();

// Large reads and writes for protocols on reliable lines: the bytes go
// between the caller's buffer and the system without being copied byte by
// byte through the line driver's rings, so the rings do not bound
// throughput.  Without XON/XOFF only; with it they go through the rings.
//
// sreadsome: whatever has arrived, at least one byte and at most `max`,
// waiting up to `timeout` seconds for the first.  The count; 0 after the
// time-out; -1 when the other side has gone and nothing is left to read.
long sreadsome(char *buffer, size_t max, uint16_t timeout);
// sreadfor: like sreadsome, but waits until `wanted` bytes have arrived (or
// `ms` milliseconds pass) and then takes what is there, up to `max`: the
// rest of a packet whose start was read costs one wake-up, not one per
// arrival (on a serial line or pseudo-terminal with a speed set, the wait
// sleeps for the time the bytes take at the line's rate; see uartreadfor).
// With `ms` 0, one look without waiting.  The count, fewer than `wanted`
// when the time passed; 0 when nothing came; -1 when the other side has
// gone and nothing is left to read.  `ahead`: bytes likely to follow at
// once, which a sleep also waits for but the call does not.
long sreadfor(char *buffer, size_t max, size_t wanted, int ms, size_t ahead = 0);
// The rate in bytes per second that sreadfor's sleeps assume on this line
// (0: a line whose reads are not paced, such as a socket).
uint32_t sreadrate();
// swritebulk: hand all `length` bytes to the system, after anything queued
// before them, waiting in poll() while its buffer is full.  True when they
// all went; false when the line failed or took nothing for 30 seconds
// (the rest is dropped and a transmit error counted).  With `more`, more
// bytes follow at once: on TCP the system may hold these back (at most a
// fraction of a second) to send full packets; a write without `more`, or
// sflush(), sends everything held.
bool swritebulk(const char *data, size_t length, bool more = false);
void sflush();

// The line is gone (end of file on a socket or pseudo-terminal, a reset or
// failed write, a modem line that lost carrier): nothing more will arrive,
// so sread() returns at once instead of waiting out its time-out.  Bytes
// received before remain readable.  Every layer that waits on the line ends
// its conversation when it sees this; linegonenote() writes the one log line
// for it (at `level`, once per open line) and returns true when gone.
bool linegone();
bool linegonenote(int level, const char *who);
// The far end is gone, whether or not bytes it sent before remain to be
// read: a reader that waits for more than remains waits in vain.
bool lineended();

// Wait until at least one byte is waiting or `ms` milliseconds pass, with
// no spinning; returns the number of bytes waiting (0 on a time-out).  Bytes
// queued for sending keep moving meanwhile.  Takes nothing from the line.
uint16_t swait(int ms);

// Wait until everything queued has left: the service's transmit ring and
// the system's output queue (tcdrain on a serial device, TIOCOUTQ reaching
// 0 on a pseudo-terminal or socket).  True when drained within `ms`.
bool sdrain(int ms);

// The state of the service.
struct LineService {
  bool open = false;
  bool used = true;            // set by sread/swrite; hangup acts only when set
  bool reliable = false;       // see linereliable()
  char linetype = 0;           // 'D' direct, 'M' modem
  uint16_t speed = 0;
  uint8_t lastmodem = 0;       // modem status last reported in the log
  FILE *datalog = nullptr;     // "LineData.Log" while it is written
  enum Direction { NONE, WRITE, READ } lastdir = NONE;
  bool gonelogged = false;     // the line-gone message was written for this line
};

extern LineService lineservice;

// Close whatever is open (without the counter report) and start afresh;
// for tests.
void resetline();
