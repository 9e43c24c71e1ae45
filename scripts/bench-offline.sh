#!/usr/bin/env bash
# The time a served station is offline for a run, measured against Debian's own Firebird
# server (the firebird3.0 service, started when it is not running; its configuration and
# SYSDBA password file are only read). A generated station is served with an idle back-office
# attachment (isql-fb) held open; each build's dolvane-cli cleans a fresh copy with
# --take-offline, the builds alternating, and the run's own offlineMilliseconds is printed.
#   scripts/bench-offline.sh [--rows N] [--rounds R] [--before BIN_DIR] [--after BIN_DIR]
# BIN_DIR holds a build's dolvane-cli (build/bin by default for --after); --before is
# optional, for a side-by-side figure of another build.
set -euo pipefail
cd "$(dirname "$0")/.."

rows=1000000
rounds=3
before=""
after=build/bin
while [ $# -gt 0 ]; do
    case "$1" in
    --rows) rows=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! dpkg-query -W -f='${Status}' firebird3.0-utils 2>/dev/null | grep -q "install ok installed"; then
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends firebird3.0-utils
fi
# Test servers of the suite may run too; the service is the one on the standard port.
if ! ss -ltn | grep -q ":3050 "; then
    $SUDO /etc/init.d/firebird3.0 start
fi
# shellcheck disable=SC1091
. <($SUDO grep -E '^ISC_(USER|PASSWORD)=' /etc/firebird/3.0/SYSDBA.password)
export ISC_USER ISC_PASSWORD

work=$(mktemp -d /var/tmp/dolvane-offline-bench.XXXXXX)
holder=""
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2> /dev/null || true
    $SUDO rm -rf "$work"
}
trap cleanup EXIT
$SUDO chown firebird:firebird "$work"
$SUDO chmod 0770 "$work"

build/bin/dolvane-sample-db "$work/template.gdb" --rows "$rows" --seed 7 > /dev/null
station="$work/STATION.GDB"

# A fresh served station, the back office holding one idle attachment through the server.
fresh_served_station() {
    $SUDO rm -f "$station"
    cp "$work/template.gdb" "$station"
    $SUDO chown firebird:firebird "$station"
    $SUDO chmod 0660 "$station"
    (echo "select count(*) from rdb\$database; commit;"; sleep 3600) |
        isql-fb -q "localhost:$station" > /dev/null 2>&1 &
    holder=$!
    sleep 2
}

one_run() {
    local bin=$1
    fresh_served_station
    "$bin/dolvane-cli" --tick 3 --tick 4 --tick 9 --prior-to 2023-01-01 --take-offline 10 \
        --json "$station" 2> /dev/null |
        python3 -c 'import json,sys; o=json.load(sys.stdin); print(o["outcome"], o["offlineMilliseconds"], o["milliseconds"])'
    kill "$holder" 2> /dev/null || true
    holder=""
}

echo "station: $rows rows, $(stat -c %s "$work/template.gdb") bytes; Debian's server; $(nproc) cores"
for round in $(seq 1 "$rounds"); do
    if [ -n "$before" ]; then
        read -r outcome offline total < <(one_run "$before")
        printf 'round %d  before  %-6s offline %6d ms  run %6d ms\n' "$round" "$outcome" "$offline" "$total"
    fi
    read -r outcome offline total < <(one_run "$after")
    printf 'round %d  after   %-6s offline %6d ms  run %6d ms\n' "$round" "$outcome" "$offline" "$total"
done

# A run killed after its copy (as a power cut or the OOM killer would): the time from its end
# to the back office's first successful attachment, with no further start of the tool.
for point in after-copy compression; do
    fresh_served_station
    DOLVANE_FAULT_AT=$point "$after/dolvane-cli" --tick 3 --tick 4 --tick 9 \
        --prior-to 2023-01-01 --take-offline 10 "$station" > /dev/null 2>&1 || true
    killed=$(date +%s%N)
    kill "$holder" 2> /dev/null || true
    holder=""
    until echo "select 1 from rdb\$database;" | isql-fb -q "localhost:$station" > /dev/null 2>&1; do
        [ $(( ($(date +%s%N) - killed) / 1000000 )) -lt 60000 ] || { echo "killed at $point: still offline after 60 s"; break; }
    done
    printf 'killed at %-12s online again %5d ms after the run ended\n' "$point" \
        $(( ($(date +%s%N) - killed) / 1000000 ))
done
