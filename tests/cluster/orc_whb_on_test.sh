#!/usr/bin/env bash
# Split brain with "worklink_hb on" in ha.cf (see orc_whb_splitbrain.sh).
# shellcheck source=tests/cluster/lib.sh
source "$(dirname "$0")/lib.sh"
WHB_LINE="worklink_hb on"
# shellcheck source=tests/cluster/orc_whb_splitbrain.sh
source "$(dirname "$0")/orc_whb_splitbrain.sh"
