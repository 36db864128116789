// Membership service sign-on of orc.
#pragma once

// Signs on to the membership service and adds its input source: 1 or 0.
[[nodiscard]] int orc_ccm_signon();
// The deploy tick's variant: no logs, no result.
void orc_ccm_signon_again();
// Signs off and removes the input source.
void orc_ccm_signoff();
