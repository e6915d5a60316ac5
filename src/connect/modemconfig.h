// The loaded modem configuration: one field per keyword of a modem file
// ("<confdir>/<modem>.MDM"), read by getmodem() (modem.h) through the
// configuration loader with modemkeywords and modemoptions.  Only one
// configuration is loaded at a time; every loading starts again from the
// defaults of the table (resetmodemconfig).
//
// Which keywords a file needs depends on its device (ModemLine below): a
// modem on a serial port is dialed (`dialprefix` required) and rung (`ring`
// and `inspeed` required to answer); a direct serial line is rung but not
// dialed; a TCP connection or standard input and output are neither, so
// such a file needs only `device`.  A list keyword given with an empty
// value means no list, without a warning.
//
// Lists are expect/send texts run by runchat(); integers are the loader's
// signed 16-bit values: time-outs in seconds and speeds in bits per second
// are read back as unsigned 16-bit numbers, the character delay is in
// milliseconds.
#pragma once

#include <cstdint>
#include <string>

#include "support/config.h"

// "reliable": the line delivers every byte intact (an error-correcting
// modem link, a socket under stdio), so the t and e protocols may run on it.
// "noreliable": a line that is reliable by its kind (exec:) is not.
enum ModemOption {
  MODEM_FIXEDSPEED = 0,
  MODEM_DIRECT = 1,
  MODEM_RELIABLE = 2,
  MODEM_NORELIABLE = 3,
  MODEM_OPTION_COUNT = 4
};

// The kinds of device a modem file may name.
enum class ModemLine {
  Modem,   // a serial port (COMx or a device path) with a modem
  Direct,  // a serial port with options=direct
  Tcp,     // tcp:HOST:PORT, the calling end of a TCP connection
  Listen,  // tcp-listen:[HOST:]PORT, the first caller there
  Stdio,   // stdio: the connection is standard input and output
  Exec,    // exec:COMMAND ARGS, a command's standard input and output
};

struct ModemConfig {
  ConfigList answer;           // run to answer a ring; last expect: answertimeout
  int16_t answertimeout = 0;
  int16_t chardelay = 0;       // milliseconds after every chat write
  ConfigList connect;          // run after dialing; last expect: dialtimeout
  OptText device;              // required: the serial port (see modemdevice())
  OptText dialprefix;          // required: sent before the number
  OptText dialsuffix;          // sent after the number
  int16_t dialtimeout = 40;
  int16_t gwindowsize = 0;     // bound of the g window, 0: no bound
  int16_t gpacketsize = 0;     // stored only
  ConfigList initialize;       // run after opening the line
  ConfigList hangup;           // run after DTR was dropped
  int16_t modemtimeout = 3;    // every other modem-list expect
  int16_t options[MODEM_OPTION_COUNT] = {};  // "fixedspeed", "direct", "reliable"
  ConfigList ring;             // waits for a call; last expect: the ring wait
  int16_t scripttimeout = 30;  // every expect of the systems-file script
  int16_t inspeed = 0;         // answering speed
};

extern ModemConfig modemconfig;

// The keyword table and option words of modem files.
extern KeywordTable modemkeywords;
extern const OptionTable modemoptions;

// Every field back to its default and every keyword not present.
void resetmodemconfig();

inline bool modemflag(ModemOption o) { return modemconfig.options[o] != 0; }

// The line the loaded file names: the whole value for "exec:" (the
// command and its words), else its first word; "" when none is set.
std::string modemdevice();

// The kind of the loaded file's device (Modem when no device is set).
ModemLine modemline();

// A telephone number is dialed on the line: only a modem line.
inline bool modemdials() { return modemline() == ModemLine::Modem; }

// A caller announces itself on the line (the `ring` list) and the line has
// a speed to answer at (`inspeed`): a modem or a direct serial line.  On a
// TCP connection or standard input and output the caller is there once the
// line is open.
inline bool modemrings() {
  return modemline() == ModemLine::Modem || modemline() == ModemLine::Direct;
}
