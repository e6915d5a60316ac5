// The keyword table of the system and user configuration files, and the
// names of the boolean options of their "options" keyword.
#include "support/config.h"

namespace {
// Short names for the row flags. TEXT is 0, so a TEXT row is neither token nor integer, and
// settextvalue keeps its whole value after leading blanks.
constexpr uint16_t TOKEN = CF_TOKEN;
constexpr uint16_t TEXT = 0;
constexpr uint16_t INT = CF_INTEGER;
// configline ignores SYS rows, with a log line, in any file whose kind is not CONFIG_SYSTEM.
constexpr uint16_t SYS = CF_GLOBAL;
constexpr uint16_t REQ = CF_REQUIRED;

// Every row's target points into the global settings through this alias.
Settings &s = settings;

// Each row gives a keyword, a target, its flags and, for INT rows, the default that resetkeywords
// stores. Keywords must be lowercase to be found, and their order does not matter to the linear
// lookup. For list and text rows, the constant in each flags value is tested against the caller's
// progmask through CF_PROGMASK; other rows are stored whatever the mask. The "options" row wraps
// s.options with OPTION_COUNT, so setoptions writes only indices below that count. Example:
// "xqtretry" holds 5760 after a reset until a file sets it.
const ConfigRow configrows[] = {
    {"aliases", &s.aliases, TOKEN | 0x0010},
    {"altsignature", &s.altsignature, TOKEN | 0x0010},
    {"anonymouslogin", &s.anonymouslogin, TOKEN | SYS | 0x0020},
    {"archivedir", &s.archivedir, TOKEN | SYS | REQ | 0x0100},
    {"backupext", &s.backupext, TOKEN | 0x0010},
    {"confdir", &s.confdir, TOKEN | SYS | REQ | 0x03F0},
    {"charset", &s.charset, TOKEN | SYS | 0x00E0},
    {"domain", &s.domain, TOKEN | SYS | REQ | 0x03F0},
    {"editor", &s.editor, TEXT | 0x0110},
    {"filesent", &s.filesent, TOKEN | 0x0110},
    {"folders", &s.folders, TOKEN | 0x0200},
    {"fromdomain", &s.fromdomain, TOKEN | SYS | 0x0350},
    {"home", &s.home, TEXT | REQ | 0x03F0},
    {"inmodem", &s.inmodem, TOKEN | SYS | 0x0020},
    {"ipacketsize", &s.ipacketsize, INT | SYS | 0x0020, 1024},
    {"iwindow", &s.iwindow, INT | SYS | 0x0020, 16},
    {"ichannels", &s.ichannels, INT | SYS | 0x0020, 7},
    {"keepfree", &s.keepfree, TOKEN | SYS | 0x0020},
    {"keepfreepercent", &s.keepfreepercent, INT | SYS | 0x0020, 1},
    {"localdomain", &s.localdomain, TOKEN | SYS | 0x0250},
    {"lockwait", &s.lockwait, INT | SYS | 0x03F0, 10},
    {"mailbox", &s.mailbox, TOKEN | REQ | 0x03F0},
    {"mailext", &s.mailext, TOKEN | 0x0250},
    {"maildir", &s.maildir, TOKEN | SYS | REQ | 0x0250},
    {"mailserv", &s.mailserv, TOKEN | SYS | REQ | 0x03F0},
    {"maxfilesize", &s.maxfilesize, TOKEN | SYS | 0x0020},
    {"maximumerrors", &s.maximumerrors, INT | SYS | 0x0040, 10},
    {"maximumhops", &s.maximumhops, INT | SYS | 0x0040, 20},
    {"maxrefused", &s.maxrefused, INT | SYS | 0x0020, 100},
    {"mushdir", &s.folders, TOKEN | SYS | 0x0200},  // the same variable as "folders"
    {"name", &s.name, TEXT | REQ | 0x03F0},
    {"newsdir", &s.newsdir, TOKEN | SYS | REQ | 0x0100},
    {"newsserv", &s.newsserv, TOKEN | SYS | 0x0100},
    {"nodename", &s.nodename, TOKEN | SYS | REQ | 0x03F0},
    {"options", OptionFlags{s.options, OPTION_COUNT}, CF_OPTIONS | 0x03F0},
    {"organization", &s.organization, TEXT | 0x0110},
    {"packettimeout", &s.packettimeout, INT | SYS | 0x0020, 10},
    {"pager", &s.pager, TEXT | 0x0110},
    {"path", &s.path, TEXT | SYS | 0x0020},
    {"porttimeout", &s.porttimeout, INT | SYS | 0x0020, 0},
    {"postmaster", &s.postmaster, TOKEN | SYS | REQ | 0x0040},
    {"pubdir", &s.pubdir, TOKEN | SYS | REQ | 0x00E0},
    {"remotedebug", &s.remotedebug, INT | SYS | 0x0020, 0},
    {"replyto", &s.replyto, TOKEN | 0x0110},
    {"rmail", &s.rmail, TOKEN | SYS | REQ | 0x03F0},
    {"rnews", &s.rnews, TOKEN | SYS | REQ | 0x0020},
    {"signature", &s.signature, TOKEN | 0x0110},
    {"spooldir", &s.spooldir, TOKEN | SYS | REQ | 0x01E0},
    {"tempdir", &s.tempdir, TOKEN | SYS | REQ | 0x03F0},
    {"transferbuffer", &s.transferbuffer, INT | SYS | 0x0020, 512},
    {"sendmail", &s.sendmail, TEXT | SYS | 0x0020},
    {"gradewords", &s.gradewords, TEXT | SYS | 0x0020},
    {"xqtshell", &s.xqtshell, TEXT | SYS | 0x0020},
    {"maxoutput", &s.maxoutput, TOKEN | SYS | 0x0020},
    {"xqttimeout", &s.xqttimeout, INT | SYS | 0x0020, 600},
    {"xqtretry", &s.xqtretry, INT | SYS | 0x0020, 5760},
    {"xqtmaxage", &s.xqtmaxage, INT | SYS | 0x0020, 7},
};

// Each row gives the name, the flag index and whether only system files may set it. No name here
// begins with "no", so a leading "no" always negates. Example: "options=nobang" in a user file
// strips to "bang", which is system-only, so the message "Invalid or system option 'nobang'" is
// logged and no flag changes.
const OptionRow optionrows[] = {
    {"askcc", OPT_ASKCC, false},
    {"autoedit", OPT_AUTOEDIT, false},
    {"autoinclude", OPT_AUTOINCLUDE, false},
    {"autoprint", OPT_AUTOPRINT, false},
    {"autosign", OPT_AUTOSIGN, false},
    {"backup", OPT_BACKUP, false},
    {"doskey", OPT_DOSKEY, false},
    {"dot", OPT_DOT, false},
    {"expert", OPT_EXPERT, false},
    {"forwardsave", OPT_FORWARDSAVE, false},
    {"fromsep", OPT_FROMSEP, false},
    {"pager", OPT_PAGER, false},
    {"purge", OPT_PURGE, false},
    {"save", OPT_SAVE, false},
    {"verbose", OPT_VERBOSE, false},
    {"bang", OPT_BANG, true},
    {"directory", OPT_DIRECTORY, true},
    {"history", OPT_HISTORY, true},
    {"kanji", OPT_KANJI, true},
    {"monocase", OPT_MONOCASE, true},
    {"multiqueue", OPT_MULTIQUEUE, true},
    {"syslog", OPT_SYSLOG, true},
    {"shortlog", OPT_SHORTLOG, true},
};
}  // namespace

// The table's constructor copies each row's flags with CF_FOUND cleared; found marks live there,
// not in configrows.
KeywordTable configtable(configrows);
// The count comes from sizeof, so adding a row needs no other change.
const OptionTable configoptions{optionrows, sizeof optionrows / sizeof optionrows[0]};
