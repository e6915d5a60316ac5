// The local destination of a user's request ("R" work line): the directory
// checked when the request was queued is the directory written at
// delivery.
//
// uuqueue checks a request's destination with the user's rights, but the
// file arrives later, written by uucico with the spool owner's.  So the
// queued line records which directory was checked: the word
// "dir=DEV:INO:UID" (device, inode and owner of the directory, decimal)
// after the line's fields.  The word is ours alone: the sender strips it,
// and the command on the wire is the one the line held before.
//
// At delivery the destination is resolved from "/" without following any
// symbolic link, and the directory that will hold the file must have the
// recorded directory, with the recorded owner, on its chain of parents
// (itself, or a parent from which missing levels are made).  Neither at
// queue time nor at delivery may the destination lie inside the spool or
// the configuration directories.
#pragma once

#include <sys/types.h>

#include <string>

struct RequestDir {
  bool present = false;  // the line carried the word
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t uid = 0;
};

// " dir=DEV:INO:UID" for the directory st describes.
std::string requestdirword(dev_t dev, ino_t ino, uid_t uid);

// Removes the word from the end of a work line (line is changed in place,
// its blanks before the word dropped) and reads it into *dir.  A line
// without the word is left as it is (dir->present false).  False when the
// word is there but cannot be read (the line is left as it is).
bool striprequestdir(char *line, RequestDir *dir);

// The directories nothing from a request may be written in: the spool
// (spooldir) and the configuration directory (confdir), with everything
// below them.  The
// name of the one fd lies in or below, or nullptr.
const char *forbiddenplace(int fd);

// Checks the directory fd (opened without following links) for the
// delivery of a request: not in a forbidden place, and the recorded
// directory with its owner on its chain of parents (when dir.present).
// "" when it passes, else the reason.
std::string checkrequestdir(int fd, const RequestDir &dir);

// Opens, as a path descriptor, the deepest existing directory of the
// absolute path dir, resolved from "/" without following links.  -1 with
// errno (ELOOP: a link on the way).
int deepestdir(const std::string &dir);
