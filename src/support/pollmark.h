// Polls asked for by the operator (uupoll): a file ".poll/NAME" in the
// spool directory (the working directory) for each neighbour to be called
// even without work.  uucico -s any calls such a neighbour, and the mark
// goes once a call with it has ended well.
#pragma once

#include <string>

// The mark's path, relative to the spool directory; "" for a name that
// cannot be a file name (empty, "/", a leading ".", control characters).
std::string pollpath(const std::string &name);

bool pollqueued(const std::string &name);

// Make the mark (and its directory); false with errno set on failure.
bool queuepoll(const std::string &name);

void clearpoll(const std::string &name);
