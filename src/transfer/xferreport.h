// The report of a finished transfer: the rate message at debug level 2 and,
// with the syslog option, one line in the transfer log (the call driver's
// runstate.fsyslog).  Reads filebytes
// and filestart of the transfer context.
#pragma once

// A file sent: "node!tofile (mapped) (m/d-hh:mm:ss) -> bytes / s.hh secs".
void reportsent(const char *tofile, const char *mapped);
// A file received: "remote!tofile (localname) (...) <- bytes / s.hh secs".
void reportreceived(const char *tofile, const char *localname);
// A file whose data went over the line but that the receiver did not keep
// (it answered "CN"): the same line with "-> refused CN" (we sent it) or
// "<- refused CN" (we received it) in place of the arrow, and "Transfer
// refused" in place of the rate message.  Such a file is never counted
// or logged as sent or received.
void reportrefused(bool sent, const char *tofile, const char *local);
