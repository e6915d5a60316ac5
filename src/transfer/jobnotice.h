// Notification mail for the user who queued a file transfer with "m" in
// the options of its work line (uucp -m): one message per line, once the
// line has been done (sent, or received at our request) or has failed for
// good; and for the user of this machine a neighbour's S command names
// (uucp -n there) once the file has arrived.
//
// The call only queues the message: uucico may run in a sandbox where the
// mail system cannot be reached, and mail must never hold up a call.  Each
// message is a file in the spool's ".notice" directory, written as
// "t.<pid>.XXXXXX" (spooltemp.h), synced and renamed to "n.<the same
// rest>"; its first line is the recipient, the rest the message.  uuxqt,
// which uucico starts after a run that queued one, hands every "n." file
// to the mail system (exec/submit.h) and removes it once the submission
// succeeded; a failed one stays for the next run.
//
// Nothing from a work line or a peer reaches a header unchecked: the
// recipient must be a plain account name (letters, digits, ".", "_", "-",
// not starting with "-"), or no message is queued; the job id and the
// system name are shown with every byte outside printable ASCII as "?",
// and so is every text in the body.
#pragma once

#include <string>

constexpr const char *NOTICE_DIR = ".notice";

// True when name can be a recipient: 1 to 32 characters of letters,
// digits, ".", "_" and "-", the first not "-".
bool noticerecipient(const std::string &name);

// text with every byte outside 0x20..0x7e (and, unless lines, every line
// end) shown as "?", cut to max characters.
std::string noticetext(const std::string &text, size_t max, bool lines = false);

// The message for the work line `line` of job for system: done, or failed
// with reason.  "" when the line asks for no mail ("m" not among its
// options) or names no acceptable recipient (*to is set otherwise).
std::string noticemessage(const std::string &line, const std::string &job, const std::string &system,
                          bool failed, const std::string &reason, std::string *to);

// Queues the message for line (as noticemessage) in the spool, the
// working directory.  True when a message was queued; a failure to write
// it is logged.
bool queuenotice(const std::string &line, const std::string &job, const std::string &system, bool failed,
                 const std::string &reason);

// The message for a file that arrived with an S command line asking that
// a user here be told ("n" among its options, the user its eighth word):
// from system, stored as localname.  "" when the line asks for nothing, or
// names no acceptable recipient or no account of this machine (*to is set
// otherwise).
std::string arrivalmessage(const std::string &cmdline, const std::string &system, const std::string &localname,
                           std::string *to);
// Queues that message in the spool; true when one was queued.
bool queuearrival(const std::string &cmdline, const std::string &system, const std::string &localname);

// Whether this process queued a message (uucico then starts uuxqt).
bool noticesqueued();

// Hands every queued message to the mail system; removes temporaries of
// writers that are gone.  Returns the number of messages sent.
int sendnotices();
