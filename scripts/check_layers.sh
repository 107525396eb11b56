#!/usr/bin/env bash
# Keeps the include graph the layer picture of docs/architecture.md: each folder of src/
# includes only from itself and the folders below it, and only platform/ and host/ see
# system headers (the standard library and the JSON library are allowed everywhere).
set -euo pipefail
cd "$(dirname "$0")/../src"

modules="scan|watch|shell|diag|migrate|aichannel"
declare -A allowed=(
  [platform]="platform"
  [core]="core|platform"
  [host]="host|core|platform"
  [app]="app|host|$modules|core|platform"
)
for module in ${modules//|/ }; do allowed[$module]="$module|core|platform"; done

status=0
for folder in */; do
  folder=${folder%/}
  pattern=${allowed[$folder]:-}
  if [[ -z "$pattern" ]]; then
    echo "layers: src/$folder is not in the layer table of scripts/check_layers.sh"
    status=1
    continue
  fi
  if grep -rnE '^#include "' "$folder" | grep -vE "#include \"($pattern)/"; then
    echo "layers: src/$folder may include only from: ${pattern//|/, }"
    status=1
  fi
  if [[ "$folder" != platform && "$folder" != host ]] &&
    grep -rnE '^#include <' "$folder" | grep -vE '#include <([a-z_]+|nlohmann/json\.hpp)>'; then
    echo "layers: system headers belong in src/platform or src/host"
    status=1
  fi
done
exit "$status"
