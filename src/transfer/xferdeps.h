// The routines of other modules that the transfer states use.
#pragma once

#include <cstddef>
#include <cstdio>

#include "connect/systems.h"
#include "support/expath.h"
#include "support/files.h"
#include "support/import.h"
#include "transfer/dcpstats.h"

