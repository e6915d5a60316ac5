// The operating system side of a line: opening a line by its name, and the
// terminal controls (raw mode, speed, DTR and RTS, modem status, break,
// error counters, exclusive use).
//
// Every routine works on one control block.  Routines for modem controls
// are harmless no-ops on lines without modem control lines (pseudo-
// terminals, sockets, pipes), which they log at level 5.
#pragma once

#include <cstdint>
#include <string>

#include "line/uart.h"

// Open the block's target (or take its adopted descriptor): fills rfd, wfd
// and kind, makes the descriptors non-blocking, takes exclusive use of a
// terminal device and saves its settings.  On failure logs a clear line at
// level 0, leaves nothing open and returns false.  Target names:
//   /path                 a terminal or pseudo-terminal device
//   tcp:HOST:PORT         a TCP connection (HOST may be [v6 address])
//   tcp-listen:[HOST:]PORT  the first caller on that address
//   stdio                 descriptors 0 and 1 (see stdioline)
//   exec:COMMAND ARGS     a command's standard input and output (execline.h)
bool lineopenos(UartPort &p);
// Put back what lineopenos changed and close the descriptors.
void lineclosos(UartPort &p);

// The far end of a TCP socket as "address:port" ("[v6]:port"); empty for
// any other descriptor.
std::string peeraddress(int fd);

// A TCP socket (IPv4 or IPv6, asked of the descriptor itself, whatever
// opened it) gets TCP_NODELAY, so that small packets go at once instead of
// waiting for the far end's delayed acknowledgement, and SO_KEEPALIVE.
// True when fd is such a socket and both options took; false for any
// other descriptor, which is left alone.
bool linetunetcp(int fd);

// The kind of line behind a descriptor.
LineKind linekindof(int fd);

// Terminal controls; each is a no-op where the line has no such thing.
// Raw mode, 8 data bits, no parity, one stop bit, the given speed.
void lineraw(UartPort &p, uint16_t speed);
bool linespeedok(const UartPort &p, uint16_t speed);
void linedtr(UartPort &p, bool on);
// The modem lines in the top four bits of the 8250 status layout.
uint8_t linemodemlines(UartPort &p);
void linebreak(UartPort &p);
// Kernel error counts since install: overrun, buffer overrun, break,
// framing, parity.  Zeros where the system offers none.
void lineicount(UartPort &p, int out[5]);
// Bytes still in the system's output queue; 0 when it cannot tell, and
// when the line is hung up or reset (a reset socket keeps counting the
// bytes it will never send).
int lineoutq(UartPort &p);

// Standard output and error while standard input and output are the line
// (stdioline.cpp): take them away from the connection; the result is a
// descriptor for writing the line (a copy of the original standard output).
int stdiolinetake();
// The line is closed: the log's console echo as it was.
void stdiolinegive();
// Put standard output and error back as they were (tests).
void stdiolinerelease();
