// Temporary stand-in until the message unit lands.
#include "orc/messages.h"

int register_orc_callbacks() { return 1; }
