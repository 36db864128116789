#!/usr/bin/env bash
# Split brain with no worklink_hb line in ha.cf: both daemons take the
# work-link heartbeat as on (see orc_whb_splitbrain.sh).
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
WHB_LINE=""
# shellcheck source=tests/cluster/orc_whb_splitbrain.sh
source "$(dirname "$0")/orc_whb_splitbrain.sh"
