// The serial port service: the only way the program touches its line.
//
// One line is open at a time.  Time-outs are whole seconds of the calendar
// clock.  sread() succeeds when its result is >= wanted (exactly `wanted`
// bytes were copied); a smaller result means the time-out passed and the
// buffer is untouched.  swrite() queues every byte and hands them to the
// operating system before it returns, unless the remote stopped us with
// XOFF.  Waits block in poll(); a pending break signal ends them promptly.
#pragma once

#include <cstddef>
#include <cstdint>

// Port names: "COM1".."COM4" (VELKCOM1..4 or /dev/ttyS0..3), an absolute
// device path, "tcp:HOST:PORT", "tcp-listen:[HOST:]PORT" or "stdio".
int openline(const char *port, uint16_t speed, bool direct);

// Attach an already open descriptor (a socket pair or pseudo-terminal end)
// as the line; used by tests, tools and benchmarks.  The descriptor is
// closed by closeline().
int openlinefd(int fd, const char *name, uint16_t speed, bool direct);

uint16_t sread(char *buffer, uint16_t wanted, uint16_t timeout);
int swrite(const char *data, uint16_t length);
void ssendbrk(int duration);
void closeline();
void hangup();
void setspeed(uint16_t speed);
void setflow(bool on);
uint16_t getspeed();

// The port-open flag of the service.
bool lineopen();
