// Temporary stand-in until the membership unit lands.
#include "orc/membership.h"

int orc_ccm_signon() { return 1; }
void orc_ccm_signon_again() {}
void orc_ccm_signoff() {}
