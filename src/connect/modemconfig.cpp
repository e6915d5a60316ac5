#include "connect/modemconfig.h"

ModemConfig modemconfig;

namespace {
ModemConfig &mc = modemconfig;

const ConfigRow modemrows[] = {
    {"answer", &mc.answer, CF_LIST | B_UUCICO},
    {"answertimeout", &mc.answertimeout, CF_INTEGER, 0},
    {"chardelay", &mc.chardelay, CF_INTEGER, 0},
    {"connect", &mc.connect, CF_LIST | B_UUCICO},
    {"device", &mc.device, CF_TOKEN | CF_REQUIRED | B_UUCICO},
    {"dialprefix", &mc.dialprefix, CF_REQUIRED | B_UUCICO},
    {"dialsuffix", &mc.dialsuffix, B_UUCICO},
    {"dialtimeout", &mc.dialtimeout, CF_INTEGER, 40},
    {"gwindowsize", &mc.gwindowsize, CF_INTEGER, 0},
    {"gpacketsize", &mc.gpacketsize, CF_INTEGER, 0},
    {"initialize", &mc.initialize, CF_LIST | B_UUCICO},
    {"hangup", &mc.hangup, CF_LIST | B_UUCICO},
    {"modemtimeout", &mc.modemtimeout, CF_INTEGER, 3},
    {"options", OptionFlags{mc.options, MODEM_OPTION_COUNT}, CF_OPTIONS},
    {"ring", &mc.ring, CF_LIST | B_UUCICO},
    {"scripttimeout", &mc.scripttimeout, CF_INTEGER, 30},
    {"inspeed", &mc.inspeed, CF_INTEGER, 0},
};

const OptionRow modemoptionrows[] = {
    {"fixedspeed", MODEM_FIXEDSPEED, false},
    {"direct", MODEM_DIRECT, false},
};
}  // namespace

KeywordTable modemkeywords(modemrows);
const OptionTable modemoptions = {modemoptionrows, 2};

void resetmodemconfig() { resetkeywords(modemkeywords); }
