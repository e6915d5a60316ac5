// Caller login on the answering side: the banner, the "login:" and
// "Password:" prompts, the check against the user table, and the shell of
// a caller who is not a UUCP system.
//
// login() and loginbypass() return the next slave state: 'G' when a UUCP
// caller (shell "uucp") has logged in, with currentcall.cursecurity set to
// the user's permissions; 'K' otherwise (failure, or a user's shell ran).
//
// Passwords: the password field of the password file holds either the
// password itself or a crypt(3) hash ("$id$..."), checked with the C
// library's crypt; comparisons take the same time whatever the answer.
// A user without a password cannot log in through the prompts.  Password
// answers are never written to the log.
#pragma once

struct UserEntry;

char login();
char loginbypass(const char *uid);

// Run the user's shell program directly (no command interpreter, no search
// path) in the user's home directory, with the text after its first word
// as its single argument, and wait for it.
void LoginShell(const UserEntry *user);

// Does the answer match the user's password field?  Constant time for
// plain-text fields of the same length; false for a user with none.
bool passwordmatches(const UserEntry *user, const char *answer);

// Seconds to wait for each character of an answer (30 in service).
struct LoginTiming {
  int answertimeout = 30;
  int bannerpause = 1;  // seconds before the banner
};
extern LoginTiming logintiming;
