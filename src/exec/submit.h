// Handing a message to the local mail transfer agent.
//
// The submission command is the sendmail setting: a program and any fixed
// arguments, split at blanks (default "/usr/sbin/sendmail"), run without a
// shell as
//     PROGRAM [FIXED...] -oi -f SENDER -- RECIPIENT...
// with the message on standard input.  The null sender is written "<>".
#pragma once

#include <string>
#include <vector>

#include "exec/runprog.h"

// The words of the submission command for sender and recipients.
std::vector<std::string> submitcommand(const std::string &sender, const std::vector<std::string> &recipients);

// Runs the submission command with the message read from input (a
// descriptor) and the environment env (PATH added when missing).
RunResult submitmail(const std::string &sender, const std::vector<std::string> &recipients, int input,
                     std::vector<std::string> env = {});

// Runs it with the message text (through an unnamed temporary file).
RunResult submittext(const std::string &sender, const std::vector<std::string> &recipients,
                     const std::string &message);
