#!/usr/bin/env bash
# The vqd4k18 program is a client of the public library: every symbol of the project that its own
# objects use is a function of the two public headers, the program's own code, the simulator it
# embeds as the quick start, or the project's one file writer. A static copy of the VISA layer,
# of the driver's internals or of the network helpers would show here.
set -euo pipefail
header=$1 extension_header=$2
shift 2
objects=("$@")

public=$( (grep -ohE '^VQD4K18_API ViStatus vqd4k18(ext)?_[A-Za-z0-9_]+' "$header" "$extension_header" |
  awk '{print $3}') | sort -u)
used=$(nm --undefined-only "${objects[@]}" | awk 'NF >= 2 {print $NF}' | sort -u)
defined=$(nm --defined-only "${objects[@]}" | awk 'NF >= 3 {print $NF}' | sort -u)

status=0
while read -r symbol; do
  [ -z "$symbol" ] && continue
  grep -qxF "$symbol" <<<"$defined" && continue
  grep -qxF "$symbol" <<<"$public" && continue
  name=$(c++filt "$symbol")
  case "$name" in
    vqd4k18_*|vqd4k18ext_*) echo "not in the public headers: $name" >&2; status=1 ;;
    vqd4k18::sim::*|*"vqd4k18::sim::"*) ;;
    vqd4k18::rt::AtomicFile::*|*"vqd4k18::rt::AtomicFile"*) ;;
    *vqd4k18::*) echo "an internal of the library: $name" >&2; status=1 ;;
  esac
done <<<"$used"
[ $status -eq 0 ] && echo "the program uses the public library only ($(wc -l <<<"$used") symbols checked)"
exit $status
