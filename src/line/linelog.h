// The line data log: a raw copy of every byte the service passes, with a
// direction marker ("\nWrite: " or "\nRead:  ") whenever the direction
// changes.  Written only when "LineData.Log" already exists in the current
// directory when the line is opened; the file is then truncated.
#pragma once

#include <cstddef>

#include "line/serial.h"

constexpr const char *LINEDATALOG = "LineData.Log";

// Open the log if the file exists; true when it is being written.
bool linelogopen(LineService &s);
void linelogwrite(LineService &s, LineService::Direction dir, const char *data, size_t n);
void linelogclose(LineService &s);
