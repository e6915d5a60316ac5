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
//
// Probing: every answered prompt costs one hash computation, whether the
// user id is known or not (an unknown id, or one with a plain or no
// password, is checked against a hash of the kind the password file uses),
// so the time of the answer does not tell which ids exist.  Answers with
// nothing printable get a new prompt a few times (LoginTiming::freeempty)
// and count as failed attempts after that.  The login ends after the fifth
// failed attempt or when LoginTiming::limit seconds have passed, whichever
// comes first, with a level-0 line.  On a TCP line every level-0 line of
// the login names the caller's address (" from 192.0.2.7:4711").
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

// The check of one login attempt: does the answer match the password of
// `user` (nullptr: the id is unknown)?  Costs one hash computation whoever
// the user is: a user without a hashed password, or no user, is checked
// against a hash of the kind the password file holds.
bool checkpassword(const UserEntry *user, const char *answer);

// Seconds to wait for each character of an answer (30 in service).
struct LoginTiming {
  int answertimeout = 30;
  int bannerpause = 1;  // seconds before the banner
  int limit = 120;      // seconds for the whole login, prompts included
  int freeempty = 3;    // empty answers that do not count as attempts
};
extern LoginTiming logintiming;
