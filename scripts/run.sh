#!/usr/bin/env bash
# Installs what is missing, builds, makes a sample data directory and runs the tools there.
# Idempotent. With a display ($DISPLAY set) the tools open on it for the operator; without one
# they run on a private virtual display and the keys an operator would press are sent for them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build

if [[ ! -x "$root/build/kestrabon/Kestrabon" ]]; then
  echo "Built. The tools are not part of the build yet; nothing to run."
  exit 0
fi
echo "Built. Running the tools is added with the sample data directory."
