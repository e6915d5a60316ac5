// The "g" protocol's window engine: the link state, gmachine and the
// eight operations of the 'g' row of the protocol table.
//
// Sequence numbers run 0..7.  Up to `window` (1..7) data packets may be
// sent and not yet acknowledged; each received in-order packet is
// acknowledged with RR at once; a lost or damaged one is asked for again
// with RJ; an unacknowledged packet is sent again after `packettimeout`
// seconds.  All times are whole seconds of the calendar clock.  Settings
// (packettimeout, maximumerrors, porttimeout) are read at every use.
//
// Results follow the protocol table: 0 success, -1 failure.  When gmachine
// returns 1 (the link closed) the operation under way fails, and the
// transfer code abandons the conversation and calls gclosepk.
#pragma once

#include <cstdint>
#include <ctime>

#include "proto/gpacket.h"

constexpr int GSEQ = 8;        // sequence numbers 0..7
constexpr int GMAXWINDOW = 7;
constexpr int GCLOSETRIES = 4;

// Link statistics, zeroed at open and logged by gstats.
struct GLinkStats {
  uint16_t timeouts = 0, portreinits = 0, outofseq = 0, naksrec = 0, nakssent = 0;
  uint16_t invalidtypes = 0, resyncs = 0, badheaders = 0, resent = 0;
};

struct GSendSlot {
  unsigned char data[GPKTSIZE];  // as built for the line (short layout included)
  int length;                    // meaningful bytes
  time_t sent;                   // last sent; 0 = holds no outstanding packet
};

struct GRecvSlot {
  unsigned char data[GPKTSIZE + 1];
  int length;
  bool present;
};

struct GLink {
  // Offered in our INITA: what the loaded modem configuration grants a
  // request for 7 (modemwindow) when it is 1..7, else 7; set at every open.
  int ownwindow = GMAXWINDOW;
  int window = GMAXWINDOW;     // in force (the other side's INITA may lower it)
  int nextsend = 1;            // sequence number of the next new packet
  int lower = 1;               // oldest unacknowledged (== nextsend: none)
  int outstanding = 0;
  int lastrecv = 0;            // last sequence number received in order
  int recvmark = GMAXWINDOW - 1;
  int errors = 0;              // consecutive errors since the last progress
  int nakhold = 0;             // packets to wait before another RJ
  GSendSlot send[GSEQ] = {};
  GRecvSlot recv[GSEQ] = {};
  GLinkStats stats;
  int lateinits = 0;           // start-up packets seen after the link opened
  bool closingdown = false;    // gclosepk is under way (a line gone then is expected)
  time_t lastprogress = 0;
  time_t lastactivity = 0;
};

extern GLink glink;

// Back to the program-start state, the scan state of grpack included.
void resetglink();

// True when sequence number y lies in [lower, nextsend) cyclically.
bool goutstanding(int y);

// Read and act on packets until something useful happened, waiting up to
// timeout seconds for each.  Returns 1 when the link has closed (a CLOSE
// was just sent), -1 when the caller may go on.
int gmachine(int timeout);

// Seconds without useful progress after which the link is given up:
// packettimeout x maximumerrors (a peer that keeps the line busy with
// packets that move nothing forward must not hold it for ever).
long gprogresslimit();

// Fold the consecutive errors into the error total; log the link
// statistics when anything went wrong.
void gstats();

int gopenpk();
int gclosepk();
int ggetpkt(char *data, int16_t *len);
int gsendpkt(const char *data, uint16_t len);
int geofpkt();
int gwrmsg(const char *msg);
int grdmsg(char *msg);  // msg has room for MSGBUF bytes
int gfilepkt();
