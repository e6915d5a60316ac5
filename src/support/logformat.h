// Formatting a log or console message whose arguments may come from
// outside: a neighbour's commands and replies, names of received files,
// the lines of files.
//
// logformat() works as vsnprintf does, with one difference: the text of
// every %s and %c argument is shown with its control characters (below
// 0x20 and DEL) and its bytes of 0x80 and above written as "\xHH".  So a
// text can neither end the log line and start a forged one, nor send an
// escape sequence to an operator's terminal.  The format itself is ours:
// its tabs and line ends are kept.  Precision (%.8s) counts the bytes of
// the argument before escaping, width pads the escaped text.
#pragma once

#include <cstdarg>
#include <string>

std::string logformat(const char *fmt, va_list ap);

// The text with the bytes above escaped.
std::string outsidetext(const char *text, size_t length);
std::string outsidetext(const std::string &text);
