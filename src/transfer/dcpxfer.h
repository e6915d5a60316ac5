// The file-transfer conversation: a table of single-letter states.
//
// process(role) runs one whole conversation over the protocol chosen by
// the handshake (the current-protocol slots, curproto) and returns "J",
// the call driver's hang-up state, whatever happened.  role is 1 when this
// side placed the call: it starts as master of the conversation in state
// "a"; otherwise it starts as slave in state "l".
//
// States, each returning the next state letter:
//   a sinit   b master role      c command done     d scandir (work file)
//   e newrequest  f ssfile  g srfile  h sdata  i seof  j sbreak
//   k slave role  l rinit  m rfile  n rsfile  o rrfile  p rdata  q reof
//   r schkdir  s connection lost  t abort  u endxfer  v end
//
// When the conversation ends with a file open it is closed; a partly
// received file (always under a temporary name) is deleted; an open work
// file is closed but kept, so that the next call takes its lines again.
#pragma once

#include <cstddef>
#include <cstdint>

char process(int16_t role);

// One command or reply through wrmsg/rdmsg.  1 when it went, 0 on failure.
// Both add the text's length plus its terminating zero to the call's
// statistics.  getcmd's buffer holds at least XFERBUF bytes.  A message
// longer than MSGBUF - 1 characters was read to its end and discarded:
// getcmd logs it and returns CMD_TOOLONG with its first MSGBUF - 1
// characters in the buffer.  Callers that read a reply may take that as a
// reply (a reply is judged by its first two characters); the slave refuses
// such a command.
constexpr int CMD_TOOLONG = 2;
int sendcmd(const char *text);
int getcmd(char *buffer);
// getcmd without waiting, for a protocol with curproto.pollmsg: 1 when a
// message was read, 0 when none has come yet, -1 on failure.
int pollcmd(char *buffer);

// Ends a conversation whatever state it stopped in: closes a file left
// open (deleting a partly received one) and the work file (kept).
void endconversation();

// Closes a file being received and deletes its partial copy (logged);
// nothing when no file is being received.  The break handler calls it on
// the way out.  A copy that may restart (restartable()) is kept instead,
// for the next offer of the same file (transfer/partial.h).
void droppartial();

// The S command being received may restart: the peer agreed on restart
// and sizes, announced the size, and named its own spool file.
bool restartable();

// The S or E command being received may be answered "already received"
// (SN8, EN8) and is recorded when received whole: the peer agreed on
// restart and sizes and named its own spool file.
bool wholerecordable();
// The sender's next message has come: the record of the file it sent
// last is no longer needed.
void dropwholerecord();

// The sender has offered all it sends in this call (its H): its older
// records of files received whole go (transfer/partial.h).
void dropallwhole();

// May we offer our own work to a remote that did not call us?
bool maysendfiles();

// The states (the context is in transfer/xfercontext.h).
char sinit();
char rinit();
char sdata();
char sbreak();
char schkdir(bool caller);
char endxfer();
char newrequest();
char ssfile();
char seof(int16_t role);
char srfile();
// The reply to the file offered (S, or E): "h" when its data goes (on),
// "c" when the offer ended (refused, or received whole earlier), "t" on
// a reply that makes no sense or a place the data cannot go on from.
// datagone: the whole file was sent already, ahead of the reply.
char takeoffer(const char *reply, bool datagone);
char rfile();
char rrfile();
char rsfile();
char rdata();
char reof();

// Reads the next block (the protocol's block size) of the open file into
// buffer.  The number read, 0 at the end of the file, -1 on a read error.
// At the file's first block (no bytes counted yet) it also sets the
// protocols' sendsize to the file's size.
int bufill(char *buffer);
// Writes length bytes to the open file; the number written.
int bufwrite(const char *buffer, int length);

// The directory rule: a destination that ends in "/" or names an existing
// directory gets the last component of fromfile appended (after a "/").
// dest holds size bytes.  Returns 1 when applied, 0 when not, -1 when the
// result would not fit (dest unchanged).
int dirrule(char *dest, size_t size, const char *fromfile);
