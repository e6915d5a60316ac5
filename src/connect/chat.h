// Chat scripts: waiting for texts on the line and sending texts to it.
//
// An expect text is matched literally against the last characters received
// (7-bit, letter case significant), one character at a time, each
// character waiting at most the time-out in seconds (so a line that keeps
// sending never times out).  A send text may carry escapes:
//   \0..\7 octal byte   \b backspace   \c no final CR   \d pause 2 s
//   \m \r CR   \n LF   \p pause 400 ms   \s blank   \t tab
//   \z<speed>\ change the line speed   \<other> that character
// (letters in either case).  A send text "BREAK<n>" sends a break, "EOT"
// sends EOT CR EOT CR; any other text ends with CR unless it holds \c.
// An expect element "exp-send-exp-send..." sends each alternate and waits
// again when the expect before it times out.
//
// Everything goes through the line service (line/serial.h); every wait
// blocks there.  After every write the character delay of the loaded
// modem configuration (milliseconds) is kept.
#pragma once

#include <cstdint>

#include "support/config.h"

constexpr int MATCH_MAX = 64;     // longest text StrMatch accepts
constexpr int RECEIVED_LOG = 512; // area showing what awaitstr received

struct ChatState {
  char text[MATCH_MAX + 1] = "";   // the expected text
  int textlen = 0;
  uint8_t ring[MATCH_MAX] = {};    // the last characters received
  uint16_t count = 0;              // characters since the text was set
  uint16_t start = 0;              // where the comparison begins in ring
  // While a login script runs: a "login failed" from the far end ends
  // the wait at once (refused is then set), without trying alternates;
  // except while the script waits for a login prompt ("...ogin:"), as a
  // script that tries another name or password does.
  bool watchrefusal = false;
  bool refused = false;
};

constexpr const char *LOGIN_REFUSED = "login failed";

extern ChatState chatstate;
void resetchat();

// With a text: set it up as the expected text; 0, or -1 (logged) when it
// is longer than MATCH_MAX.  With nullptr: feed one received character;
// 1 when the characters so far end with the text, else 0.
int StrMatch(const char *text, char ch);

// Wait for `text`; 1 matched, 0 timed out (or, with watchrefusal, the far
// end refused the login: logged, and refused set).  An empty text matches
// at once.
// A text longer than MATCH_MAX can never be matched and fails at once.
int awaitstr(const char *text, uint16_t timeout);

// Write bytes to the line, then keep the character delay.
void delaywrite(const char *bytes, uint16_t count);

// Send a text with its escapes, every character through delaywrite.
// Returns 1 when the text held \c (no final carriage return wanted).
int putescaped(const char *text);

// Send one send text of a script (see above).  A secret text (a password)
// is logged as "********".
void sendchat(const char *text, bool secret = false);

// Whether an expect text waits for a password prompt: one of its
// alternates ends in "word:" (any letter case: "Password:", "ssword:").  The send text after it
// is then a secret.
bool expectspassword(const char *expect);

constexpr const char *SECRET_MASK = "********";

// Run one expect element with its alternates; the element is cut in place
// at its "-".  1 met, 0 failed.
int expectalt(char *element, uint16_t timeout);

// Run a list (none: nothing to run) alternately as expect and send texts.  The last text, when it is an expect, waits
// `lasttimeout`, every other expect `timeout`.  1 when the whole list ran,
// 0 when an expect failed.
int runchat(const ConfigList &list, uint16_t timeout, uint16_t lasttimeout);
