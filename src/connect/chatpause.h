// Pauses of the chat scripts and modem control, in milliseconds.  The
// wait sleeps (no busy loop) and ends early only for the break key.
#pragma once

void chatpausems(long ms);
