// Receiving a file: the destination checked before the data may come, the
// temporary copy, and the final name.
//
// openreceive() resolves the destination's directory without following
// links out of the grant (security/confine.h), checks the final name as
// an open for writing would (a directory, a link, a file that may not be
// written: no), checks the free-space reserve, and creates the temporary
// copy (in the spool's ".partial", transfer/partial.h).  Only when it answers ok may the caller let the data come ("SY",
// or the data after "RY"), so that a sender is never told yes for a file
// that cannot be stored.  placereceived() gives the complete copy its mode
// and final name through the same directories; discardreceived() removes a
// copy that will not be completed.  The state lives in xferctx().target.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "transfer/filemode.h"

enum class ReceiveCheck {
  ok,
  link,        // a symbolic link on the way or at the name
  missingdir,  // a directory level is missing and may not be created
  baddir,      // a level is no directory, or cannot be opened or created
  isdir,       // the final name is a directory
  notregular,  // the final name is a device, a pipe, a socket
  readonly,    // the final name exists and may not be written
  exists,      // the final name exists and may not be replaced (spool files)
  nospace,     // the file system is below its free-space reserve
  notemp,      // the temporary copy cannot be created
  nobuffer,    // the copy cannot be given its buffer (the copy is gone again)
};

// Words for a log line ("a symbolic link", ...).
const char *checktext(ReceiveCheck check);

struct ReceivePlan {
  std::string base;      // directory the name is resolved below ("": working directory)
  std::string below;     // the final name relative to base
  unsigned confine = 0;  // CONFINE_CREATE, CONFINE_FOLLOW (security/confine.h)
  mode_t dirmode = DELIVERED_DIR_MODE;  // for directories created
  mode_t filemode = SPOOL_FILE_MODE;    // the complete file's mode
  bool spooltemp = false;  // the temporary copy goes in the working directory
  bool noreplace = false;  // an existing file of the final name is kept, never replaced
  bool checkspace = false; // refuse below the free-space reserve, and
                           // watch it while the data arrives
  uint64_t announced = 0;  // size the sender announced (0: none); with
                           // checkspace, refused when it would not fit
  uint64_t maxsize = 0;    // bytes accepted; 0: any number
  std::string shown;       // directory shown before the temporary name ("" or "dir/")
};

// The checks of openreceive without the copy: xferctx().target is ready for
// makecopy.  Anything but ok leaves nothing open.
ReceiveCheck checkreceive(const ReceivePlan &plan);

// Makes the temporary copy (and its record, transfer/partial.h) for the
// target checkreceive prepared: in the spool's ".partial", or in the
// destination directory when that is on another mount.  Sets
// xferctx().xferfile, xferctx().tempname, xferctx().receiving and xferctx().usetemp.
ReceiveCheck makecopy();

// Restart: in place of makecopy, takes up the copy kept for the current S
// command from this system (transfer/partial.h), opened for appending;
// *held is the number of bytes it holds.  False when there is none, when
// the copy would not lie in ".partial", or when it holds more than
// `announced` bytes (it is then removed): nothing is open then.
bool resumereceive(uint64_t announced, uint64_t *held);

// On a lost line: keeps the copy being received (it lies in ".partial")
// for a restart of the same S command, synced to disk, and closes the
// target.  False, with everything as it was, when it cannot.
bool keepreceived();

// Prepares xferctx().target, xferctx().xferfile (buffered with transferbuffer),
// xferctx().tempname, xferctx().receiving and xferctx().usetemp.  Anything but ok leaves
// nothing open and nothing on disk (directories created on the way stay).
ReceiveCheck openreceive(const ReceivePlan &plan);

// Closes the complete copy (flushed to disk), gives it the planned mode
// and moves it to its final name (its directory synced, unless
// xferctx().target.latesync says the caller does that), unless a directory, a link or a file
// that may not be written took that name meanwhile.  0; 1 when the copy
// could not be written completely, 2 when it could not take its name;
// errno tells why (the copy is then still on disk; discardreceived
// removes it).
int placereceived();

// Closes the file if open, removes the temporary copy if it is on disk,
// and closes the target's directories.
void discardreceived();

// True when data of this many more bytes would pass the size limit; the
// first time it does, the file is marked too large.
bool overlimit(uint64_t more);

// True when data of this many more bytes would take the file system below
// its free-space reserve (spoollimits.h).  Free space is asked again at
// least every SPACE_CHECK_STEP bytes and, nearer the reserve, whenever
// half of what was left above it has been written.  The first time it
// would cross, the copy is emptied (its space given back at once) and
// marked: the rest of the data is read and dropped, and the file is
// answered "CN".
constexpr uint64_t SPACE_CHECK_STEP = 1u << 20;
bool overreserve(uint64_t more);
