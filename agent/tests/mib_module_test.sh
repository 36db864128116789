#!/bin/bash
# net-snmp's own parser loads the cluster MIB alone, warnings on, and names
# its objects at the identifiers the agent serves.
set -eu
dir=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# An empty home: no user MIB directory or configuration takes part.
translate() { HOME=$home MIBS= snmptranslate -M "$dir" -m CVHA-MIB -Pw "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

err=$(translate -On CVHA-MIB::ClusterName.0 2>&1 >/dev/null) || true
[[ -z $err ]] || fail "the module does not load cleanly: $err"
while read -r name want; do
  got=$(translate -On "CVHA-MIB::$name" 2>/dev/null) || fail "$name unknown"
  [[ $got == "$want" ]] || fail "$name is $got, not $want"
done <<'NAMES'
ClusterName.0 .1.3.6.1.4.1.32473.1.1.1.0
Version.0 .1.3.6.1.4.1.32473.1.1.2.0
TotalNodeCount.0 .1.3.6.1.4.1.32473.1.1.3.0
LiveNodeCount.0 .1.3.6.1.4.1.32473.1.1.4.0
ServiceCount.0 .1.3.6.1.4.1.32473.1.1.5.0
CurrentNodeName.0 .1.3.6.1.4.1.32473.1.1.6.0
CVHANodeName .1.3.6.1.4.1.32473.1.2.1.2
CVHANodeStatus .1.3.6.1.4.1.32473.1.2.1.3
CVHANodeHblinknum .1.3.6.1.4.1.32473.1.2.1.4
CVHAServiceName .1.3.6.1.4.1.32473.1.3.1.2
CVHAServiceEnable .1.3.6.1.4.1.32473.1.3.1.3
CVHAServiceStatus .1.3.6.1.4.1.32473.1.3.1.4
CVHAServiceNodelist .1.3.6.1.4.1.32473.1.3.1.5
NAMES
# Numeric to names: a walk's output reads as the MIB's words.
[[ $(translate -OS .1.3.6.1.4.1.32473.1.3.1.4.0) == "CVHA-MIB::CVHAServiceStatus.0" ]] ||
  fail "the service status column does not read back by name"
# Every object is read-only (the counters and names alike).
translate -Td CVHA-MIB::CurrentNodeName | grep -q 'MAX-ACCESS.*read-only' || fail "CurrentNodeName not read-only"
echo PASS
