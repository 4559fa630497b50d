#!/usr/bin/env bash
# Installs what is missing, builds, makes a sample data directory and runs the tools there.
# Idempotent. With a display ($DISPLAY set) the tools open on it for the operator; without one
# they run on a private virtual display and the keys an operator would press are sent for them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build
build="$root/build"

if [[ ! -x "$build/kestrabon/Kestrabon" ]]; then
  echo "Built. The tools are not part of the build yet; nothing to run."
  exit 0
fi

data="$build/sample-data"
"$build/tests/data/make_sample_dir" "$data"
echo "Sample data directory: $data"
cd "$data"

# Without a display: a private Xvfb (on a number it finds free) with a window manager.
xvfb_pid=""
wm_pid=""
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n "${runtime:-}" ]] && rm -rf "$runtime"
}
trap cleanup EXIT
operator=yes
if [[ -z "${DISPLAY:-}" ]]; then
  operator=no
  runtime=$(mktemp -d)
  export XDG_RUNTIME_DIR="$runtime"
  Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 >"$runtime/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s "$runtime/display" ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$runtime/display")"
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  sleep 0.5
  export QT_QPA_PLATFORM=xcb
fi

# Runs a tool in the data directory. Without a display, waits for its window and presses the
# given keys one after the other, each once the window or box named beside it has appeared.
run_tool() {
  local program=$1
  shift
  if [[ "$operator" == yes ]]; then
    echo "Starting $(basename "$program") in $data."
    "$program" || true
    return
  fi
  "$program" &
  local pid=$!
  while (($#)); do
    local window=$1 key=$2
    shift 2
    if ! timeout 30 xdotool search --sync --onlyvisible --name "$window" >/dev/null; then
      echo "$(basename "$program"): no window \"$window\" appeared" >&2
      kill "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.3
    echo "$(basename "$program"): \"$window\" is shown; pressing $key"
    xdotool key "$key"
  done
  local status=0
  wait "$pid" || status=$?
  echo "$(basename "$program") ended with exit status $status"
}

# The update tool: Start, then OK on the box that reports the conversion.
run_tool "$build/kestrabon/Kestrabon" '^Update FILEDBF file$' Return '^Kestrabon$' Return

# What the update left in the data directory, read by an independent reader (python3-dbfread).
/usr/bin/python3 - <<'PY' || true
import os
from dbfread import DBF
table = DBF('FILEDBF.DBF')
print('FILEDBF.DBF: %d records, fields %s' % (len(table) + len(table.deleted),
      ', '.join(f.name for f in table.fields)))
left = [f for f in ('KESTRABON.DBF', 'KESTRABON.MDX', 'KESTRABON.DBT', 'KESTRABON.SWAP')
        if os.path.exists(f)]
print('template files left: %s' % (', '.join(left) or 'none (the update is complete)'))
for r in DBF('FILEDICT.DBF'):
    if r['FIELD_NAME'] == 'DBF_START_FNUM':
        print('FILEDICT.DBF entry DBF_START_FNUM: field 5 = %s, field 14 = %s'
              % (r['FIELD_LEN'], r['DISP_LEN']))
        break
PY

# The check tool: OK on the box that reports whether the data dictionary carries the mark.
run_tool "$build/vellumark/Vellumark" '^Vellumark$' Return
