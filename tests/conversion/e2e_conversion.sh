#!/usr/bin/env bash
# End to end under Xvfb, as an operator would: a sample data directory, Kestrabon started in it,
# Enter on "Start", Enter on the success box, exit status 0, and the files as expected (read by
# python3-dbfread). Then a crash: Kestrabon killed (SIGKILL) in the middle of a larger
# conversion, FILEDBF.DBF still a whole table, and a new start that completes the upgrade.
#
#   e2e_conversion.sh KESTRABON MAKE_SAMPLE_DIR
#
# Runs its own Xvfb (a free display number) with openbox; run one at a time (RESOURCE_LOCK xvfb).
set -euo pipefail
kestrabon=$1
make_sample_dir=$2
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 >"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5
export QT_QPA_PLATFORM=xcb

# Waits until a visible window whose title matches $1 exists.
wait_window() {
  timeout 60 xdotool search --sync --onlyvisible --name "$1" >/dev/null ||
    fail "no window \"$1\""
}

# Presses Enter in the window titled $1 once it is shown and focused.
press_return_in() {
  wait_window "$1"
  local id
  id=$(xdotool search --onlyvisible --name "$1" | head -1)
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  sleep 0.3
  xdotool key Return
}

# Checks the upgraded directory: the converted table in place, the template gone, the entry
# marked. $1: the number of records of the old table.
check_upgraded() {
  for f in KESTRABON.DBF KESTRABON.MDX KESTRABON.DBT KESTRABON.SWAP; do
    [[ ! -e "$f" ]] || fail "$f is still there"
  done
  /usr/bin/python3 - "$1" <<'PY' || fail "the converted files do not read as expected"
import sys
from dbfread import DBF
records = int(sys.argv[1])
t = DBF('FILEDBF.DBF')
names = [f.name for f in t.fields]
assert names[:5] == ['ITEM_NO', 'GRADE', 'NAME', 'PRICE', 'ADDED'], names
assert names[5] == 'STATUS' and len(names) == 11, names
assert len(t) + len(t.deleted) == records, (len(t), len(t.deleted))
first = next(iter(t))
assert first['ITEM_NO'] == 1 and first['NAME'] == 'Brass hinge 1' and first['STATUS'] == '', first
assert open('FILEDBF.MDX', 'rb').read()[4:12] == b'FILEDBF\0'
d = [r for r in DBF('FILEDICT.DBF') if r['FIELD_NAME'] == 'DBF_START_FNUM']
assert d and d[0]['FIELD_LEN'] == 4 and d[0]['DISP_LEN'] == 4, d
PY
}

# --- The operator's run ---------------------------------------------------------------------
mkdir "$work/data"
"$make_sample_dir" "$work/data" 2000 >/dev/null
cd "$work/data"
"$kestrabon" &
pid=$!
wait_window '^Update FILEDBF file$'
sleep 0.5  # activation opens both tables
press_return_in '^Update FILEDBF file$'
press_return_in '^Kestrabon$'
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "Kestrabon ended with status $status"
check_upgraded 2000
echo "operator's run: converted, exit status 0"

# A second start stops at activation: there is no template any more.
"$kestrabon" &
pid=$!
press_return_in '^Kestrabon$'
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "the second start ended with status $status"
echo "second start: stopped at activation, exit status 0"

# --- A crash in the middle, then a new start ---------------------------------------------------
mkdir "$work/crash"
"$make_sample_dir" "$work/crash" 30000 >/dev/null
cd "$work/crash"
old_table=$(sha256sum FILEDBF.DBF | cut -d' ' -f1)
"$kestrabon" &
pid=$!
wait_window '^Update FILEDBF file$'
sleep 0.5
press_return_in '^Update FILEDBF file$'
sleep "0.$((RANDOM % 9 + 1))"
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [[ "$(sha256sum FILEDBF.DBF | cut -d' ' -f1)" == "$old_table" ]]; then
  echo "killed: FILEDBF.DBF is the old table, byte for byte"
else
  /usr/bin/python3 -c "
from dbfread import DBF
t = DBF('FILEDBF.DBF')
assert len(t) + len(t.deleted) == 30000 and t.fields[5].name == 'STATUS'
" || fail "after the kill FILEDBF.DBF is neither the old table nor the whole converted one"
  echo "killed: FILEDBF.DBF is the whole converted table"
fi
"$kestrabon" &
pid=$!
if [[ -e KESTRABON.DBF ]]; then
  # The run had not replaced the table: the operator starts it again.
  wait_window '^Update FILEDBF file$'
  sleep 0.5
  press_return_in '^Update FILEDBF file$'
fi
press_return_in '^Kestrabon$'
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "the new start ended with status $status"
check_upgraded 30000
echo "new start after the kill: converted, exit status 0"
