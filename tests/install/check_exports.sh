#!/usr/bin/env bash
# The shared library defines for its callers exactly the functions its public headers declare:
# the 35 operations of the main header and the extensions of the extension header.
set -euo pipefail
library=$1 header=$2 extension_header=$3

operations=$(grep -oE '^VQD4K18_API ViStatus vqd4k18_[A-Za-z0-9_]+' "$header" | awk '{print $3}' | sort)
extensions=$(grep -oE '^VQD4K18_API ViStatus vqd4k18ext_[A-Za-z0-9_]+' "$extension_header" | awk '{print $3}' | sort)
declared=$(printf '%s\n%s\n' "$operations" "$extensions" | sort)
exported=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)

if [ "$(wc -l <<<"$operations")" -ne 35 ]; then
  echo "the header declares $(wc -l <<<"$operations") functions, not 35" >&2
  exit 1
fi
if [ "$declared" != "$exported" ]; then
  echo "exported symbols differ from the headers' functions (< headers, > library):" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi
echo "libvqd4k18 exports the 35 functions of the header, $(wc -l <<<"$extensions") extensions and nothing else"
