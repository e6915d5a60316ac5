// The outcome of each call, as the operator sees it afterwards: the record
// of calls (support/hostcalls.h), the host status and the exit status.
//
// A call counts from the moment the master begins to dial
// (currentcall.dialed), or, on the answering side, from the moment a caller
// enters the conversation.  It ended well only when the conversation ended
// with HY (currentcall.hungup); anything else is a failed call, with the
// first reason noted (callfailure) or, without one, the stage the call
// reached.
#pragma once

// Record the outcome of the current call once (later calls do nothing):
// a success, or a failure that also sets runstate.callfailed and logs the
// reason with the count of failures in a row.  master: this side called.
void endcall(bool master);

// The reason given when none was noted, from the host status the call
// reached.
const char *stagefailure(int hoststatus);
