#include "connect/currentcall.h"

CurrentCall currentcall;

void resetcurrentcall() { currentcall = CurrentCall(); }
