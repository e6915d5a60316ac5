// Program-wide settings read from the system and user configuration files.
//
// One struct holds every keyword's value; its fields carry the keywords'
// names.  Text values are std::optional: empty optional means "none" (the
// keyword was never given), an engaged optional may hold the empty text.
// Integers start at their table defaults.  The loader (config.h) fills it;
// every other module only reads it.  Tests call resetsettings() to start
// from the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Indexes of the boolean options of the "options" keyword.
enum OptionIndex {
  OPT_ASKCC = 0, OPT_DOSKEY = 1, OPT_BACKUP = 2, OPT_DOT = 3, OPT_AUTOPRINT = 4,
  OPT_AUTOEDIT = 5, OPT_AUTOINCLUDE = 6, OPT_AUTOSIGN = 7, OPT_EXPERT = 8,
  OPT_FROMSEP = 9, OPT_PAGER = 10, OPT_PURGE = 11, OPT_SAVE = 12,
  OPT_DIRECTORY = 13, OPT_FORWARDSAVE = 14, OPT_VERBOSE = 15, OPT_BANG = 16,
  OPT_HISTORY = 17, OPT_KANJI = 18, OPT_MULTIQUEUE = 19, OPT_MONOCASE = 20,
  OPT_SYSLOG = 21, OPT_SHORTLOG = 22,
  OPTION_COUNT = 23
};

using OptText = std::optional<std::string>;

struct Settings {
  OptText aliases, altsignature, anonymouslogin, archivedir, backupext;
  OptText confdir, charset, domain, editor, filesent, folders, fromdomain;
  OptText home, inmodem, keepfree;
  int16_t keepfreepercent = 1;
  OptText localdomain;
  int16_t lockwait = 10;     // seconds a lock a user's process can hold is waited for
  OptText mailbox, mailext, maildir, mailserv, maxfilesize;
  int16_t ipacketsize = 1024;  // data bytes the peer may put in one i packet to us (1..4095)
  int16_t iwindow = 16;        // i packets the peer may send us unacknowledged (1..16)
  int16_t ichannels = 7;       // i jobs the peer may run at once with us (1..7)
  int16_t maximumerrors = 10;
  int16_t maximumhops = 20;
  int16_t maxrefused = 100;  // neighbour's commands refused in a row that end a call (0: no bound)
  OptText name, newsdir, newsserv, nodename;
  int16_t options[OPTION_COUNT] = {};
  OptText organization;
  int16_t packettimeout = 10;
  OptText pager, path;
  int16_t porttimeout = 0;
  int16_t remotedebug = 0;   // highest debug level a caller's -x may set (0: our own)
  OptText postmaster, pubdir, replyto, rmail, rnews, signature, spooldir, tempdir;
  int16_t transferbuffer = 512;
  // Execution of received jobs, and the hand-over to the mail system.
  OptText sendmail;            // submission command (program and fixed words)
  OptText gradewords;          // "word=grade ..." for uux -g with a word
  OptText xqtshell;            // systems whose jobs may run through /bin/sh
  OptText maxoutput;           // bytes of a job's output sent to another system (none: 64M)
  int16_t xqttimeout = 600;    // seconds a job may run
  int16_t xqtretry = 5760;     // minutes a job answering 75 is retried
  int16_t xqtmaxage = 7;       // days a job may wait for its data files
};

extern Settings settings;

// Back to the table defaults, every text none and every option off.
void resetsettings();

// The value of a text setting, or "" when it is none.
inline const char *settext(const OptText &v) { return v ? v->c_str() : ""; }

inline bool bflag(OptionIndex i) { return settings.options[i] != 0; }
