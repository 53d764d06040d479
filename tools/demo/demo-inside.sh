#!/usr/bin/env bash
# Runs inside the unit root: builds the demonstration stick, runs the update of
# the unit's process under the head-unit simulator, which tells it as the head
# unit shows it, and checks that every package of the stick is recorded at its
# version. Exit status 0 only when the update completed.
set -euo pipefail
factory=$QUARV_SRC/tools/factory/quarv-factory
report=$QUARV_SRC/tools/demo/stick_report.py
expected=/tmp/demo-expected.tsv
say() { printf '\n== %s\n' "$*"; }

say "The stick: made by the package factory (test PKI, signed packages, install.lst)"
"$factory" pki --pki /tmp/demo-pki --unit-root / >/dev/null
"$factory" stick --pki /tmp/demo-pki --out /fs/usb0 \
  --spec "$QUARV_SRC/tools/factory/examples/demo-stick.json" --unit-root / >/dev/null
python3 -B "$report" show /fs/usb0 --unit-root / --expect "$expected"

args=(demo --quarv "$QUARV_BIN/quarv")
[ "$QUARV_DEMO_VERBOSE" = 1 ] && args+=(--verbose)
status=0
"$QUARV_BIN/tools/sim/quarv-sim" "${args[@]}" || status=$?

say "Version records of the stick's packages"
if ! python3 -B "$report" check "$expected" --unit-root / && [ "$status" = 0 ]; then
  status=1
fi
exit "$status"
