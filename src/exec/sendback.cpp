/*
 * Queues one file for a neighbouring system through the queue writer. sendablesystem resolves a
 * name through the host table and accepts only an entry that was found, has a name not starting
 * with '*' and has at least the HOST_KNOWN status. sendtosystem checks the neighbour and the
 * destination name, then builds a QueueRequest holding one SourceFile: either a duplicate of the
 * caller's descriptor, rewound to its start, or a generator that returns the given text. On
 * success *why carries the job id instead of a reason.
 */
#include "exec/sendback.h"

#include <unistd.h>

#include "exec/xfile.h"
#include "support/hostable.h"
#include "support/queuejob.h"

namespace {
constexpr size_t NAME_MAX_SENT = 79;  // longest file name a work line carries
constexpr size_t USER_MAX_SENT = 19;  // longest user name a work line carries
}  // namespace

bool sendablesystem(std::string *name) {
  HostEntry *h = findhost(name->c_str());
  if (h == BADHOST || h->name.empty() || h->name[0] == '*' || h->status < HOST_KNOWN) return false;
  *name = h->name;
  return true;
}

bool sendtosystem(const std::string &system, const std::string &user, const std::string &destination, int fd,
                  const std::string &text, std::string *why) {
  std::string to = system;
  if (!sendablesystem(&to)) {
    *why = system + " is not a neighbour of this system";
    return false;
  }
  if (!xword(destination) || destination.size() > NAME_MAX_SENT) {
    *why = "the file name " + destination + " cannot be sent";
    return false;
  }
  QueueRequest req;
  req.system = to;
  // A user name that cannot stand in a work line, or is longer than 19 characters, is sent as uucp
  // rather than refusing the send; a 25-character user, for example, goes as uucp.
  req.user = xword(user) && user.size() <= USER_MAX_SENT ? user : "uucp";
  req.destination = destination;
  SourceFile f;
  f.mode = 0644;
  f.dest = DestKind::given;
  if (fd >= 0) {
    // The request gets its own descriptor; dup shares the file offset, so rewinding the duplicate
    // also moves the caller's offset to 0.
    f.fd = dup(fd);
    if (f.fd < 0 || lseek(f.fd, 0, SEEK_SET) < 0) {
      if (f.fd >= 0) close(f.fd);
      *why = "cannot read back the file to send";
      return false;
    }
  } else {
    // The text is captured by value, so the generator stays valid after this call returns; the
    // argument it is passed is ignored.
    f.make = [text](const std::vector<std::string> &) { return text; };
  }
  req.files.push_back(std::move(f));
  std::string jobid;
  if (queuesend(req, &jobid) != 0) {
    *why = "it could not be queued for " + to;
    return false;
  }
  *why = jobid;
  return true;
}
