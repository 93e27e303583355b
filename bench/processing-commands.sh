#!/usr/bin/env bash
# The processing commands' costs through the host (bench/callgrind/processing_commands.cpp):
# callgrind's count of instructions (Ir) of the first still of a start with
# the still flow's set-up (CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0x012a), of a
# second still (the flow only updated), of a streamed frame, of a kept raw
# frame handed back and reprocessed (0x0109 on, 0x0108 with go at once, to
# its picture) and of one command round trip (a cheap get), each in all and
# by where the code lies; beside them the wall and virtual times the native
# run and the callgrind run printed for the same spans. The stream goes on
# during a still: the frames the host received in its span are printed (their
# render fell before it; the parts show what is the still's).
#
# Usage: bench/processing-commands.sh [binned]   (the sensor's 1632 x 924 configuration; else 3264 x 2456)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/callgrind/span.sh"
span_run processing_commands command "$@"
NATIVE_OUT="$SPAN_WORK/native"
"$BUILD/bench/callgrind/processing_commands" "$@" > "$NATIVE_OUT" 2>/dev/null || true
# The Ir of the span dumped under TRIGGER (0 when none).
ir_of() {
  local f
  f=$(grep -lx "desc: Trigger: Client Request: $1" "$SPAN_WORK"/callgrind.out.* | head -1)
  [ -n "$f" ] && sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f" || echo 0
}
# A span's line of a run's output FILE: wall us, virtual us, streamed frames.
line_of() { sed -n "s/^$1: \([0-9]*\) us wall, \([0-9.]*\) us virtual, \([0-9]*\) streamed frames/\1 \2 \3/p" "$2"; }
echo "by span: Ir (a streamed frame: the three's mean), the firmware's share, virtual time, native wall, wall under callgrind:"
for span in still still2 streamed reprocess command; do
  read -r wall virt frames < <(line_of "$span" "$SPAN_OUT")
  read -r nwall _ _ < <(line_of "$span" "$NATIVE_OUT") || nwall='?'
  n=1
  [ "$span" = streamed ] && n=3
  SPAN_FILE=$(grep -lx "desc: Trigger: Client Request: $span" "$SPAN_WORK"/callgrind.out.* | head -1)
  ir=$(( $(ir_of "$span") / n ))
  fw=$(awk -f "$SPAN_ROOT/bench/callgrind/parts.awk" "$SPAN_FILE" | awk -F '\t' '$1 == "firmware" { print $2 }')
  printf '  %-9s %11d Ir, firmware %9d; %9s us virtual; native %7s us wall, callgrind %8s us wall%s\n' "$span" "$ir" \
    $(( ${fw:-0} / n )) "$(awk -v v="$virt" -v n="$n" 'BEGIN { printf "%.1f", v / n }')" \
    "$(( ${nwall:-0} / n ))" "$(( wall / n ))" "$([ "$span" = still ] || [ "$span" = still2 ] && echo "; $frames streamed frames arrived in it")"
done
# Where the code lies, a span at a time (a streamed frame: the three's mean).
for span in still still2 streamed reprocess command; do
  SPAN_FILE=$(grep -lx "desc: Trigger: Client Request: $span" "$SPAN_WORK"/callgrind.out.* | head -1)
  n=1
  [ "$span" = streamed ] && n=3
  echo "  $span by where the code lies:"
  span_parts "$n" Ir | awk '{ print $(NF - 1) "\t" $0 }' | sort -t $'\t' -k1,1nr | cut -f2-
  # The firmware's own instructions: the log lines' formatting and posting,
  # the I2C bus controllers, the rest; then the functions of the rest that
  # take the most.
  callgrind_annotate --threshold=100 "$SPAN_FILE" 2>/dev/null | sed -n '/file:function/,$p' |
    grep -E '^ *[0-9,]+ +\([^)]*\) +[^: ]*/firmware/[^: ]*:' > "$SPAN_WORK/firmware" || true
  awk -v n="$n" '{ c = $1; gsub(",", "", c)
      if ($0 ~ /\/firmware\/lumo\/(lumoFormat|CLogger)/) lg += c; else if ($0 ~ /\/firmware\/drivers\/I2C\//) i2c += c; else rest += c }
    END { printf "    firmware: %d Ir logging, %d Ir I2C bus controllers, %d Ir the rest\n", lg / n, i2c / n, rest / n }' "$SPAN_WORK/firmware"
  [ "$span" = command ] && continue
  echo "    the rest's most costly functions (own Ir):"
  grep -v -E '/firmware/lumo/(lumoFormat|CLogger)|/firmware/drivers/I2C/' "$SPAN_WORK/firmware" |
    awk -v n="$n" 'NR <= 6 { c = $1; gsub(",", "", c); $1 = ""; $2 = ""; sub(/^ +/, ""); gsub(/\(anonymous namespace\)::/, "");
                   sub(/ \[[^]]*\]$/, ""); sub(/^[^:]*:/, ""); sub(/\(.*$/, ""); printf "      %10d  %s\n", c / n, $0 }'
done
