// --help and --version, answered alike by every program of the package.
//
//   PROGRAM --help       the usage text on standard output, exit status 0
//   PROGRAM --version    "PROGRAM (Velkpost) 1.0", exit status 0
//
// Only the first argument is looked at, so that a file or a user named
// "--help" further on keeps its meaning.
#pragma once

// The program's name (argv[0] without its directory).
const char *toolname(const char *argv0);

// When argv[1] is "--help" or "--version": prints the answer and returns
// true (the caller exits with status 0).
bool toolinfo(int argc, char **argv, const char *usage);

// Without VELKSYSRC in the environment, the program reads path, its
// built-in system configuration file: VELKSYSRC is set to it.
void defaultconfig(const char *path);
