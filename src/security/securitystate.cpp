/*
 * Holds the one global permissions state; resetsecurity replaces it with an empty one, freeing
 * every owned entry.
 */
#include "security/security.h"

SecurityState securitystate;

void resetsecurity() { securitystate = SecurityState(); }
