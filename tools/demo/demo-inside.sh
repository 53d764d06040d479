#!/usr/bin/env bash
# Runs inside the unit root: follows an update of the unit's process under the
# head-unit simulator for each medium asked for (QUARV_DEMO_MEDIA, in order),
# which tells it as the head unit shows it, and checks that every package of
# that update is recorded at its version. Exit status 0 only when every update
# completed.
#
# A medium is one row of the simulator's demonstration (tools/sim/entry/
# demo_media.cpp) and here one prepare_<medium> function: it lays out what the
# update brings and writes the part numbers and versions expected to "$1".
set -euo pipefail
factory=$QUARV_SRC/tools/factory/quarv-factory
report=$QUARV_SRC/tools/demo/stick_report.py
say() { printf '\n== %s\n' "$*"; }

"$factory" pki --pki /tmp/demo-pki --unit-root / >/dev/null

prepare_usb() {
  say "The stick: made by the package factory (test PKI, signed packages, install.lst)"
  "$factory" stick --pki /tmp/demo-pki --out /fs/usb0 \
    --spec "$QUARV_SRC/tools/factory/examples/demo-stick.json" --unit-root / >/dev/null
  python3 -B "$report" show /fs/usb0 --unit-root / --expect "$1"
  medium_args=(--stick /fs/usb0)
}

prepare_wifi() {
  say "The cloud's release: packages made by the package factory, served by the fake cloud"
  "$factory" stick --pki /tmp/demo-pki --out /tmp/demo-cloud \
    --spec "$QUARV_SRC/tools/factory/examples/demo-cloud.json" --unit-root / >/dev/null
  python3 -B "$report" show /tmp/demo-cloud --unit-root / --expect "$1"
  medium_args=(--packages /tmp/demo-cloud/Halvo)
}

prepare_phone() {
  say "The cloud's next release: packages made by the package factory, fetched by the phone"
  "$factory" stick --pki /tmp/demo-pki --out /tmp/demo-phone \
    --spec "$QUARV_SRC/tools/factory/examples/demo-phone.json" --unit-root / >/dev/null
  python3 -B "$report" show /tmp/demo-phone --unit-root / --expect "$1"
  medium_args=(--packages /tmp/demo-phone/Halvo)
}

status=0
for medium in ${QUARV_DEMO_MEDIA:-usb wifi phone}; do
  if ! declare -F "prepare_$medium" >/dev/null; then
    echo "unknown medium $medium" >&2
    exit 2
  fi
  expected=/tmp/demo-expected-$medium.tsv
  "prepare_$medium" "$expected"
  args=(demo --quarv "$QUARV_BIN/quarv" --medium "$medium" "${medium_args[@]}")
  [ "$QUARV_DEMO_VERBOSE" = 1 ] && args+=(--verbose)
  "$QUARV_BIN/tools/sim/quarv-sim" "${args[@]}" || status=1

  say "Version records of the update's packages"
  if ! python3 -B "$report" check "$expected" --unit-root /; then
    status=1
  fi
done
exit "$status"
