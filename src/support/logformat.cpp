/*
 * Formats log messages as printf does, except that text from %s and %c is made printable: each
 * byte outside 0x20..0x7e becomes \xNN. logformat walks the format; readspec parses each
 * conversion and consumes any "*" arguments, the argument is then fetched with the type its length
 * modifier names, and numbers are printed by snprintf through the conversion that respec rebuilds.
 * %m gives strerror of the errno saved on entry, and errno is restored before returning.
 */
#include "support/logformat.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

std::string outsidetext(const char *text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // E.g. a tab becomes "\x09" and byte 0xe9 becomes "\xe9"; four characters plus NUL fit hex.
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string outsidetext(const std::string &text) { return outsidetext(text.data(), text.size()); }

namespace {

// One conversion of the format, as read.
struct Conv {
  std::string flags;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  std::string length;  // "", "hh", "h", "l", "ll", "z", "j", "t", "L"
  char conversion = 0;
};

// Reads the conversion after a "%" at *p; the arguments of "*" are taken
// from ap.  False when the format ends inside it.
bool readspec(const char **p, va_list *ap, Conv *s) {
  const char *f = *p;
  while (*f != '\0' && std::strchr("-+ #0'", *f) != nullptr) s->flags += *f++;
  if (*f == '*') {
    s->width = va_arg(*ap, int);
    // A negative "*" width means left-justified, as in printf.
    if (s->width < 0) {
      s->flags += '-';
      s->width = -s->width;
    }
    f++;
  } else if (*f >= '0' && *f <= '9') {
    s->width = 0;
    while (*f >= '0' && *f <= '9') s->width = s->width * 10 + (*f++ - '0');
  }
  if (*f == '.') {
    f++;
    if (*f == '*') {
      // A negative "*" precision stays negative and so counts as none in respec and for %s.
      s->precision = va_arg(*ap, int);
      f++;
    } else {
      s->precision = 0;
      while (*f >= '0' && *f <= '9') s->precision = s->precision * 10 + (*f++ - '0');
    }
  }
  // "hh" and "ll" come before "h" and "l" so the longer one matches; otherwise "%lld" would read
  // length "l" and conversion 'l'.
  static const char *const lengths[] = {"hh", "ll", "h", "l", "z", "j", "t", "L", "q"};
  for (const char *l : lengths) {
    size_t n = std::strlen(l);
    if (std::strncmp(f, l, n) == 0) {
      s->length = l;
      f += n;
      break;
    }
  }
  // A format ending inside a conversion stops the output there; nothing of it is shown.
  if (*f == '\0') return false;
  s->conversion = *f++;
  *p = f;
  return true;
}

// The conversion again, with "*" resolved, for snprintf of one number.
std::string respec(const Conv &s) {
  std::string out = "%" + s.flags;
  if (s.width >= 0) out += std::to_string(s.width);
  if (s.precision >= 0) out += "." + std::to_string(s.precision);
  return out + s.length + s.conversion;
}

template <typename T>
void appendnumber(std::string *out, const Conv &s, T value) {
  std::string conversion = respec(s);
  char small[128];
  // snprintf returns the full length even when cut, so output over 127 bytes (e.g. "%300d") is
  // printed again into a buffer of n + 1 bytes.
  int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), conversion.c_str(), value);
  out->append(big.data(), static_cast<size_t>(n));
}

void appendpadded(std::string *out, const Conv &s, const std::string &text) {
  // Padding counts the escaped text: "%5s" of "a\n" gives "a\x0a", five characters, so no padding
  // is added.
  size_t pad = s.width > 0 && static_cast<size_t>(s.width) > text.size()
                   ? static_cast<size_t>(s.width) - text.size()
                   : 0;
  bool left = s.flags.find('-') != std::string::npos;
  if (!left) out->append(pad, ' ');
  *out += text;
  if (left) out->append(pad, ' ');
}

void appendinteger(std::string *out, const Conv &s, va_list *ap) {
  bool sign = s.conversion == 'd' || s.conversion == 'i';
  const std::string &l = s.length;
  // For integers, q and L are read as long long.
  if (l == "ll" || l == "q" || l == "L") {
    if (sign) appendnumber(out, s, va_arg(*ap, long long));
    else appendnumber(out, s, va_arg(*ap, unsigned long long));
  } else if (l == "l") {
    if (sign) appendnumber(out, s, va_arg(*ap, long));
    else appendnumber(out, s, va_arg(*ap, unsigned long));
  } else if (l == "z") {
    if (sign) appendnumber(out, s, va_arg(*ap, ptrdiff_t));
    else appendnumber(out, s, va_arg(*ap, size_t));
  } else if (l == "j") {
    if (sign) appendnumber(out, s, va_arg(*ap, intmax_t));
    else appendnumber(out, s, va_arg(*ap, uintmax_t));
  } else if (l == "t") {
    appendnumber(out, s, va_arg(*ap, ptrdiff_t));
  } else {
    // char and short arrive promoted to int; the conversion's hh/h narrows them.
    if (sign) appendnumber(out, s, va_arg(*ap, int));
    else appendnumber(out, s, va_arg(*ap, unsigned int));
  }
}

}  // namespace

std::string logformat(const char *fmt, va_list ap) {
  // Kept before any call that may set errno, so %m describes the caller's error and the caller
  // sees errno unchanged.
  int saved = errno;
  va_list args;
  // A copy, so the caller's ap is not advanced.
  va_copy(args, ap);
  std::string out;
  const char *p = fmt;
  while (*p != '\0') {
    const char *pct = std::strchr(p, '%');
    if (pct == nullptr) {
      out += p;
      break;
    }
    out.append(p, static_cast<size_t>(pct - p));
    p = pct + 1;
    Conv s;
    if (!readspec(&p, &args, &s)) break;
    switch (s.conversion) {
      case '%':
        out += '%';
        break;
      case 's': {
        const char *text = va_arg(args, const char *);
        if (text == nullptr) text = "(null)";
        // With a precision, at most that many bytes are read, so the text need not be terminated
        // within them.
        size_t n = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision)) : std::strlen(text);
        appendpadded(&out, s, outsidetext(text, n));
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        appendpadded(&out, s, outsidetext(&c, 1));
        break;
      }
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        appendinteger(&out, s, &args);
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (s.length == "L") appendnumber(&out, s, va_arg(args, long double));
        else appendnumber(&out, s, va_arg(args, double));
        break;
      case 'p':
        appendnumber(&out, s, va_arg(args, void *));
        break;
      case 'm':
        out += std::strerror(saved);
        break;
      default:
        // Not a conversion this program uses (%n among them): shown as is,
        // taking no argument.
        out += respec(s);
        break;
    }
  }
  va_end(args);
  errno = saved;
  return out;
}
