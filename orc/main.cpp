// orc: the resource manager daemon.
#include "orc/orc.h"

int main() { return orc_main(); }
