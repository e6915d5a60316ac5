// Chat scripts: matching, sending with escapes, alternates and lists.
#include "connect/chat.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>
#include <vector>

#include "connect/modemconfig.h"
#include "line/serial.h"
#include "support/logging.h"
#include "support/timing.h"

ChatState chatstate;

void resetchat() { chatstate = ChatState(); }

int StrMatch(const char *text, char ch) {
  ChatState &m = chatstate;
  if (text != nullptr) {
    size_t len = std::strlen(text);
    if (len > MATCH_MAX) {
      logmsg(0, "StrMatch: String to match '%s' is too long.\n", text);
      return -1;
    }
    std::memcpy(m.text, text, len + 1);
    m.textlen = static_cast<int>(len);
    std::memset(m.ring, 0, sizeof m.ring);
    m.count = 0;
    m.start = static_cast<uint16_t>(MATCH_MAX - len);
    return 0;
  }
  m.ring[m.count % MATCH_MAX] = static_cast<uint8_t>(ch);
  m.count++;
  m.start++;
  for (int i = 0; i < m.textlen; i++)
    if (m.ring[(m.start + i) % MATCH_MAX] != static_cast<uint8_t>(m.text[i])) return 0;
  return 1;
}

namespace {
// What awaitstr received, for its failure message: up to RECEIVED_LOG-1
// characters, starting over when full.
struct Received {
  char text[RECEIVED_LOG];
  int len = 0;
  void add(char c) {
    if (len >= RECEIVED_LOG - 1) len = 0;
    text[len++] = c;
  }
  // Trim blanks and control characters at both ends, show inner ones as ?.
  std::string shown() const {
    int b = 0, e = len;
    while (b < e && static_cast<uint8_t>(text[b]) <= 32) b++;
    while (e > b && static_cast<uint8_t>(text[e - 1]) <= 32) e--;
    std::string s;
    for (int i = b; i < e; i++) s += static_cast<uint8_t>(text[i]) < 32 ? '?' : text[i];
    return s;
  }
};
}  // namespace

namespace {
// Whether the last characters received end with `text` (at most MATCH_MAX).
bool receivedendswith(const char *text) {
  const ChatState &m = chatstate;
  size_t len = std::strlen(text);
  if (len > MATCH_MAX || m.count < len) return false;
  for (size_t i = 0; i < len; i++)
    if (m.ring[(m.count - len + i) % MATCH_MAX] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

// A script that waits for a login prompt after a refusal means to try
// again (another name or password): the refusal does not end it.
bool loginprompt(const char *text) {
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ':' || text[n - 1] == ' ')) n--;
  return n >= 4 && strncasecmp(text + n - 4, "ogin", 4) == 0;
}
}  // namespace

int awaitstr(const char *text, uint16_t timeout) {
  logmsg(1, "wanted \"%s\"", text);
  if (*text == '\0') return 1;
  if (StrMatch(text, 0) < 0) return 0;  // can never match: fail at once
  Received got;
  for (;;) {
    char c;
    if (sread(&c, 1, timeout) < 1) {
      logmsg(1, "got ??? \"%s\"", got.shown().c_str());
      return 0;
    }
    c = static_cast<char>(c & 0x7F);
    got.add(c);
    if (StrMatch(nullptr, c) == 1) return 1;
    if (chatstate.watchrefusal && !loginprompt(text) && receivedendswith(LOGIN_REFUSED)) {
      logmsg(0, "login refused: the far end said \"%s\"", LOGIN_REFUSED);
      chatstate.refused = true;
      return 0;
    }
  }
}

void delaywrite(const char *bytes, uint16_t count) {
  swrite(bytes, count);
  if (modemconfig.chardelay != 0) delayms(modemconfig.chardelay);
}

namespace {
bool isoctal(char c) { return c >= '0' && c <= '7'; }
bool isdec(char c) { return c >= '0' && c <= '9'; }

void sendbyte(char c) { delaywrite(&c, 1); }

// "\z<speed>": the decimal number after the z, up to and including the
// next backslash.  Returns the position after what it consumed.
const char *speedescape(const char *p) {
  unsigned long speed = 0;
  while (isdec(*p)) {
    speed = speed * 10 + static_cast<unsigned long>(*p - '0');
    if (speed > 65535) speed = 65535;
    p++;
  }
  setspeed(static_cast<uint16_t>(speed));
  while (*p != '\0' && *p != '\\') p++;
  return *p == '\\' ? p + 1 : p;
}

// One escape: `p` points at the character after the backslash.  Returns
// the position after the escape; sets *nocr for \c.
const char *escape(const char *p, bool *nocr) {
  char c = *p++;
  switch (c) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      unsigned v = static_cast<unsigned>(c - '0');
      while (isoctal(*p)) v = ((v << 3) | static_cast<unsigned>(*p++ - '0')) & 0xFF;
      sendbyte(static_cast<char>(v));
      break;
    }
    case 'b': case 'B': sendbyte('\b'); break;
    case 'c': case 'C': *nocr = true; break;
    case 'd': case 'D': sleepsecs(2); break;
    case 'm': case 'M': case 'r': case 'R': sendbyte('\r'); break;
    case 'n': case 'N': sendbyte('\n'); break;
    case 'p': case 'P': delayms(400); break;
    case 's': case 'S': sendbyte(' '); break;
    case 't': case 'T': sendbyte('\t'); break;
    case 'z': case 'Z': return speedescape(p);
    default: sendbyte(c); break;
  }
  return p;
}
}  // namespace

int putescaped(const char *text) {
  bool nocr = false;
  const char *p = text;
  while (*p != '\0') {
    if (*p != '\\') {
      sendbyte(*p++);
    } else if (p[1] == '\0') {
      break;  // a backslash at the end sends nothing
    } else {
      p = escape(p + 1, &nocr);
    }
  }
  return nocr ? 1 : 0;
}

bool expectspassword(const char *expect) {
  static const char tail[] = "word:";
  const size_t n = sizeof tail - 1;
  // The expect texts are the first, third, ... parts between '-'.
  bool isexpect = true;
  for (const char *p = expect;; isexpect = !isexpect) {
    size_t len = std::strcspn(p, "-");
    if (isexpect && len >= n && strncasecmp(p + len - n, tail, n) == 0) return true;
    if (p[len] == '\0') return false;
    p += len + 1;
  }
}

void sendchat(const char *text, bool secret) {
  logmsg(2, "sending \"%s\"", secret ? SECRET_MASK : text);
  if (std::strncmp(text, "BREAK", 5) == 0) {
    int n = 0;
    for (const char *p = text + 5; isdec(*p) && n <= 10; p++) n = n * 10 + (*p - '0');
    if (n < 1 || n > 10) n = 3;
    ssendbrk(n);
    return;
  }
  if (std::strcmp(text, "EOT") == 0) {
    delaywrite("\004\r\004\r", 4);
    return;
  }
  if (std::strcmp(text, "\"\"") == 0) text = "";
  if (*text == '\0' || putescaped(text) == 0) delaywrite("\r", 1);
}

int expectalt(char *element, uint16_t timeout) {
  char *expect = element;
  for (;;) {
    char *dash = std::strchr(expect, '-');
    if (dash != nullptr) *dash = '\0';
    if (awaitstr(expect, timeout)) {
      logmsg(2, "got that");
      return 1;
    }
    if (dash == nullptr || chatstate.refused) return 0;
    char *alternate = dash + 1;
    char *next = std::strchr(alternate, '-');
    if (next != nullptr) *next = '\0';
    logmsg(0, "sending alternate");
    sendchat(alternate);
    if (next == nullptr) {
      logmsg(2, "got that");
      return 1;
    }
    expect = next + 1;
  }
}

int runchat(const ConfigList &list, uint16_t timeout, uint16_t lasttimeout) {
  if (!list) return 1;
  const std::vector<std::string> &texts = *list;
  for (size_t i = 0; i < texts.size(); i++) {
    if (i % 2 == 1) {
      sendchat(texts[i].c_str());
      continue;
    }
    std::vector<char> copy(texts[i].c_str(), texts[i].c_str() + texts[i].size() + 1);
    uint16_t t = i + 1 == texts.size() ? lasttimeout : timeout;
    if (!expectalt(copy.data(), t)) return 0;
  }
  return 1;
}
