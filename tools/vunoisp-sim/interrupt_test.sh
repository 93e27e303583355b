#!/usr/bin/env bash
# Interrupts a streaming run (SIGINT once its first metadata line is written)
# and checks that it stops as a run's end would: status 130, every metadata
# line whole, every PNG file whole and none left half-written.
set -euo pipefail
sim=$1 out=$2 checker=$3
rm -rf "$out"
"$sim" --cameras 0,1 --config 2 --seconds 10 --out "$out" --keep-every 2 --quiet >"$out.log" 2>&1 &
pid=$!
for _ in $(seq 600); do
  [[ -s "$out/metadata.jsonl" ]] && break
  sleep 0.05
done
[[ -s "$out/metadata.jsonl" ]] || { echo "no metadata line came"; kill $pid; exit 1; }
kill -INT $pid
rc=0
wait $pid || rc=$?
cat "$out.log"
[[ $rc == 130 ]] || { echo "status $rc after the interrupt, 130 expected"; exit 1; }
grep -q "interrupted; stopping the stream" "$out.log" || { echo "the stream was not stopped"; exit 1; }
grep -q " 0 not back" "$out.log" || { echo "lent buffers did not all come back"; exit 1; }
if compgen -G "$out/*.part" >/dev/null; then echo "half-written files left: $(ls "$out"/*.part)"; exit 1; fi
for png in "$out"/*.png; do
  [[ -e "$png" ]] || continue
  # A whole PNG file ends with its IEND chunk.
  [[ "$(tail -c 8 "$png" | od -An -tx1 | tr -d ' \n')" == 49454e44ae426082 ]] || { echo "$png is cut"; exit 1; }
done
cmake -DCHECK_ONLY=1 -DOUT="$out" -P "$checker"
