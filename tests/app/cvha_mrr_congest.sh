#!/bin/bash
# The mirror congestion script for the test hosts (installed as
# /etc/ha.d/resource.d/cvha_mrr_congest.sh): "cvha_mrr_congest.sh MIRROR"
# answers what /var/run/corvaneha/standin/congest.<MIRROR> (else
# standin/congest) holds: 1 congested, 0 not congested, 100 nothing to report
# (also without a control file), or "hang" to never end. Every call is
# appended to standin/congest.calls.
set -u
dir=/var/run/corvaneha/standin
mkdir -p "$dir" || exit 100
printf '%s\n' "$*" >> "$dir/congest.calls"
answer=100
for f in "$dir/congest.${1:-}" "$dir/congest"; do
  if [ -f "$f" ]; then
    answer=$(head -n1 "$f")
    break
  fi
done
case $answer in
  hang) exec sleep 86400 ;;
  0|1|100) exit "$answer" ;;
  *) exit 100 ;;
esac
