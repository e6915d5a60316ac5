// The start-up banner.
#pragma once

// Product name and version of this build.
extern const char *const velkproduct;   // "Velkpost"
extern const char *const velkversion;

// When standard input is a terminal: shorten argv[0] in place to its bare
// name (no directory, no extension), write "name: " and then
// "Velkpost <version> (ddMmmyy hh:mm)" with the build date and time to
// standard error.  Otherwise do nothing (argv[0] stays as it is).
void showbanner(char **argv);
