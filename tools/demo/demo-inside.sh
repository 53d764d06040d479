#!/usr/bin/env bash
# Runs inside the unit root: builds the demonstration stick, starts the unit's
# process under the head-unit simulator and narrates what the head unit shows.
set -euo pipefail
factory=$QUARV_SRC/tools/factory/quarv-factory
say() { printf '\n== %s\n' "$*"; }

say "Preparing a demonstration stick (test PKI, signed packages, install.lst)"
"$factory" pki --pki /tmp/demo-pki --unit-root / >/dev/null
"$factory" stick --pki /tmp/demo-pki --out /fs/usb0 \
  --spec "$QUARV_SRC/tools/factory/examples/demo-stick.json" --unit-root / >/dev/null
echo "Stick /fs/usb0:"
(cd /fs/usb0 && find . -type f | sort | sed 's/^\./  /')

say "Installed versions before the update"
ls /fs/rwdata/.Version/ 2>/dev/null | sed 's/^/  /' || true
[ -n "$(ls -A /fs/rwdata/.Version/ 2>/dev/null)" ] || echo "  (none recorded)"
echo "  active application partition: $(quarv-mmc status 2>/dev/null | tr '\n' ' ')"

say "Starting the head unit"
if [ -x "$QUARV_BIN/tools/sim/quarv-sim" ] && "$QUARV_BIN/tools/sim/quarv-sim" --help >/dev/null 2>&1; then
  args=(demo --quarv "$QUARV_BIN/quarv")
  [ "$QUARV_DEMO_VERBOSE" = 1 ] && args+=(--verbose)
  exec "$QUARV_BIN/tools/sim/quarv-sim" "${args[@]}"
fi
log=/run/qel/unit.log
"$QUARV_BIN/quarv" 2>/dev/null &
pid=$!
sleep 1
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [ "$QUARV_DEMO_VERBOSE" = 1 ] && [ -f "$log" ]; then
  say "Unit log"
  cat "$log"
fi
say "How far the road goes today"
echo "  The unit's process starts and stops in its unit root. The head-unit simulator,"
echo "  the update manager and the installation engine are not built yet, so the stick"
echo "  is not yet noticed and nothing is installed."
