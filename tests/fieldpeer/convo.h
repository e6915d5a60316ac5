// The field peer's side of a call: the login, the start-up messages, the
// file-transfer conversation and the hang-up, following the conventions
// of UUCP systems in the field:
//
//   S FROM TO USER -OPTIONS SPOOL MODE [NOTIFY]    MODE in octal, e.g. 0644
//   R FROM TO USER -OPTIONS [SIZE]                 no spool word
//   RY MODE                                        the served file's mode
//   U and one protocol letter                      the caller's choice
//
// With a feature mask (--features) it also speaks the conventions that
// ride on the start-up messages: "-N0MASK" after its name as caller,
// "ROKN0MASK" to a caller that wrote -N; with sizes (01) in both masks,
// its S commands carry NOTIFY ("" for none) and SIZE, it expects the
// program's to carry them, and it reads MAXSIZE in an R command.  Without
// the option it writes none of this, and a program that answers it with
// more than "ROK", or sends it a size word, deviates.
//
// A command ends at its first NUL; how the rest of its last packet is
// filled is a setting.  Whatever the program sends that such a system
// would not take is written to the transcript as a deviation.
#pragma once

#include <string>
#include <vector>

#include "glink.h"
#include "peerline.h"

namespace fieldpeer {

struct Job {
  char verb = 'S';        // 'S': send our file FROM as TO; 'R': fetch FROM into our TO;
                          // 'F': a flood of `count` commands the program must refuse
  int count = 0;
  std::string from, to;
  std::string options = "-";
  std::string mode;       // S: announced mode (default: the file's own; "none": no mode word)
  std::string notify;     // S: optional eighth word; R: a sixth word
};

struct Refusal {
  std::string pattern;    // matched (fnmatch) against the command's file name
  std::string reply;      // e.g. SN4, SN2, RN2
};

enum class CmdFill { Short, Nul, Junk };

struct Script {
  bool calls = false;             // we place the call (the program answers)
  std::string name = "beta";      // our system name
  std::string loginuser, loginpass;
  std::string hello;              // words after our name in "S<name>"
  std::string offer = "g";        // answering: the protocols we offer
  std::string user = "fielduser"; // the user word of our commands
  std::vector<Job> jobs;
  std::vector<Refusal> refusals;
  std::string recvdir;            // where files sent to us are stored
  CmdFill fill = CmdFill::Nul;
  bool dropafterhy = false;       // close the line right after HY/HY
  bool speaksfeatures = false;    // --features given
  unsigned features = 0;          // our mask
  GSettings g;
};

// Runs the whole call on the line; true when it ended as a call should.
bool runcall(PeerLine &line, const Script &script);

}  // namespace fieldpeer
