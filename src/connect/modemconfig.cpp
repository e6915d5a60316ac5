#include "connect/modemconfig.h"

ModemConfig modemconfig;
