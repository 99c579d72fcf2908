#!/usr/bin/env bash
# The shared library defines for its callers exactly the functions the public header declares.
set -euo pipefail
library=$1 header=$2

declared=$(grep -oE '^VQD4K18_API ViStatus vqd4k18_[A-Za-z0-9_]+' "$header" | awk '{print $3}' | sort)
exported=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)

if [ "$(wc -l <<<"$declared")" -ne 35 ]; then
  echo "the header declares $(wc -l <<<"$declared") functions, not 35" >&2
  exit 1
fi
if [ "$declared" != "$exported" ]; then
  echo "exported symbols differ from the header's functions (< header, > library):" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi
echo "libvqd4k18 exports the 35 functions of the header and nothing else"
