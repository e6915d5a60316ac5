/*
 * Defines the shared transfer log; resetting drops the stream pointer without closing it.
 */
#include "support/translog.h"

TransferLog translog;

void resettranslog() { translog = TransferLog(); }
