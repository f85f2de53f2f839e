#!/bin/sh
# Benchmark: a 256 MiB upload into zeph-emulator through the stream endpoints (one
# stream per 1 MiB group, 32 KiB chunks, one keep-alive curl process per group) beside
# one plain curl POST of the same bytes as a single block. Prints both throughputs and
# the emulator's CPU time (user + system, from /proc) per request and per chunk.
# A second stream upload goes through bench/emulator_stream_driver, which keeps one
# connection for the whole upload as the client does (build it first).
#   [PLAIN=1] [MIB=N] [RUNS=N] bench/emulator_upload.sh [BUILD_DIR]   (default: build)
# PLAIN=1 runs the emulator with --plain (HTTP), which splits the cost of TLS out.
# Where the processes run matters on a virtual machine: when the emulator answers, it
# wakes the client, and a wake-up on another CPU costs an inter-processor interrupt,
# charged to the emulator. `taskset -c 0 bench/emulator_upload.sh` puts the emulator
# and its clients on one CPU, which leaves that cost out; the script prints the
# placement it ran with.
set -eu
BUILD=${1:-build}
EMU="$BUILD/emulator/zeph-emulator"
MIB=${MIB:-256}
PLAIN=${PLAIN:-0}
WORK=$(mktemp -d /tmp/zeph-emu-bench-XXXXXX)
# The client's side (the file, its chunks) lives in memory when it can: written to the
# disk, it would leave the page cache full of dirty pages, which makes the emulator's
# own writes (its data folder stays on the disk) pay for their writeback.
INPUT=$WORK
[ -d /dev/shm ] && [ -w /dev/shm ] && INPUT=$(mktemp -d /dev/shm/zeph-emu-bench-XXXXXX)
trap 'kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; rm -rf "$WORK" "$INPUT"' EXIT
FLAGS=""; [ "$PLAIN" = 1 ] && FLAGS="--plain"
"$EMU" --data "$WORK/data" $FLAGS --max-body $((MIB * 1048576 + 1048576)) > "$WORK/out" 2>"$WORK/err" &
PID=$!
for _ in $(seq 100); do grep -q '^account user=bob' "$WORK/out" 2>/dev/null && break; sleep 0.1; done
API=$(sed -n 's/^api_base=//p' "$WORK/out"); FB=$(sed -n 's/^file_base=//p' "$WORK/out")
CA=$(sed -n 's/^ca_file=//p' "$WORK/out"); PW=$(sed -n 's/^account user=alice domain=demo password=//p' "$WORK/out")
if [ "$PLAIN" = 1 ]; then CAOPT=""; else CAOPT="--cacert $CA"; fi
C="curl -s $CAOPT"
AUTH=$($C -D - -o /dev/null -d "loginname=alice&password=$PW&domain=demo" "$API/2nddomain/loginnorandom" | sed -n 's/.*AUTH_PRO=\([0-9a-f]*\).*/\1/p')
head -c $((MIB * 1048576)) /dev/urandom > "$INPUT/file"
mkdir "$INPUT/chunks"; (cd "$INPUT/chunks" && split -a 5 -d -b 32768 ../file c)
cpu() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
HZ=$(getconf CLK_TCK)
now() { date +%s.%N; }

# Stream upload.
SIZE=$((MIB * 1048576))
$C -D "$WORK/h" -o "$WORK/b" -b "AUTH_PRO=$AUTH" -d "dirid=1&filename=bench.bin&size=$SIZE&over%5Fride=0&lastmodifytime=1" "$API/file/preupload"
ID=$(cut -d'|' -f1 "$WORK/b"); TOK=$(sed -n 's/.*TOKEN=\([0-9a-f]*\).*/\1/p' "$WORK/h")
CPU0=$(cpu); T0=$(now)
g=0; n=0
while [ $g -lt $MIB ]; do
  S=$((g * 1048576)); E=$((S + 1048575))
  SID=$($C -b "AUTH_PRO=$AUTH" -d "version=smb_1.0.0.1&stream_type=write&stream_range=bytes%3D$S-$E&token_id=5c0e1f7a3b9d2468ac13579bdf02468e&token=$TOK&chunk_size=32768" "$FB/idtv1/stream/open/$ID" | sed 's/.*"stream_id":"\([0-9a-f]*\)".*/\1/')
  : > "$WORK/cfg"
  for q in $(seq 0 31); do
    a=$((S + q * 32768)); b=$((a + 32767))
    [ "$PLAIN" = 1 ] || printf 'cacert = "%s"\n' "$CA" >> "$WORK/cfg"
    printf 'url = "%s"\nsilent\noutput = "/dev/null"\nheader = "Cookie: AUTH_PRO=%s"\nheader = "x-velmorws-idt-chunk-range: bytes=%s-%s"\nheader = "x-velmorws-idt-stream-id: %s"\nheader = "x-velmorws-idt-chunk-sequence: %s"\nheader = "Content-Type:"\ndata-binary = "@%s"\nnext\n' \
      "$FB/idtv1/stream/write/$ID" "$AUTH" $a $b "$SID" $q "$INPUT/chunks/c$(printf %05d $n)" >> "$WORK/cfg"
    n=$((n + 1))
  done
  sed -i '$d' "$WORK/cfg"
  curl -K "$WORK/cfg"
  $C -o /dev/null -b "AUTH_PRO=$AUTH" -d "stream_id=$SID" "$FB/idtv1/stream/close/$ID"
  g=$((g + 1))
done
OVER=$($C -b "AUTH_PRO=$AUTH" "$API/file/uploadover/$ID/0?product=smb&t=$TOK")
T1=$(now); CPU1=$(cpu)
[ "$OVER" = "1" ] || { echo "commit failed: $OVER"; exit 1; }
# Each measured upload is deleted once measured, so that the next one writes into
# page-cache pages this machine has used before. On a virtual machine, pages the
# guest has never touched cost several times more to fill (the host backs them on
# first touch), and the figures would then drift with every 256 MiB written.
forget() { $C -o /dev/null -b "AUTH_PRO=$AUTH" -d "fileid=$1" "$API/file/delete"; }
forget "$ID"
REQS=$((n + 2 * MIB + 1))

# The same upload the client's way: one keep-alive connection for every open,
# chunk write and close (bench/emulator_stream_driver), RUNS times (default 3): the
# figures of a shared virtual machine move from run to run.
DRIVER="$BUILD/bench/emulator_stream_driver"
if [ "$PLAIN" = 1 ]; then DCA=-; else DCA=$CA; fi
: > "$WORK/runs"
for run in $(seq "${RUNS:-3}"); do
  $C -D "$WORK/h" -o "$WORK/b" -b "AUTH_PRO=$AUTH" -d "dirid=1&filename=reuse$run.bin&size=$SIZE&over%5Fride=0&lastmodifytime=1" "$API/file/preupload"
  ID3=$(cut -d'|' -f1 "$WORK/b"); TOK3=$(sed -n 's/.*TOKEN=\([0-9a-f]*\).*/\1/p' "$WORK/h")
  CPU4=$(cpu); T4=$(now)
  REQS3=$("$DRIVER" "$FB" "$DCA" "$AUTH" "$ID3" "$TOK3" "$INPUT/file")
  T5=$(now); CPU5=$(cpu)
  OVER3=$($C -b "AUTH_PRO=$AUTH" "$API/file/uploadover/$ID3/0?product=smb&t=$TOK3")
  [ "$OVER3" = "1" ] || { echo "commit failed (one connection): $OVER3"; exit 1; }
  forget "$ID3"
  echo "$T4 $T5 $CPU4 $CPU5 $REQS3" >> "$WORK/runs"
done

# One plain POST of the same bytes (a single block).
$C -D "$WORK/h" -o "$WORK/b" -b "AUTH_PRO=$AUTH" -d "dirid=1&filename=plain.bin&size=$SIZE&over%5Fride=0&lastmodifytime=1" "$API/file/preupload"
ID2=$(cut -d'|' -f1 "$WORK/b"); TOK2=$(sed -n 's/.*TOKEN=\([0-9a-f]*\).*/\1/p' "$WORK/h")
CPU2=$(cpu); T2=$(now)
$C -o /dev/null -b "AUTH_PRO=$AUTH" -H "range:bytes=0-$SIZE" -H "Content-Type:" -H "Expect:" --data-binary @"$INPUT/file" "$FB/file/uploadblock/$ID2.bin/a=$AUTH&t=$TOK2&random=1"
T3=$(now); CPU3=$(cpu)

if [ "$PLAIN" = 1 ]; then echo "transport: HTTP (--plain)"; else echo "transport: HTTPS"; fi
echo "CPUs: $(taskset -cp $$ | sed 's/.*: //') of $(nproc --all)"
awk -v mib=$MIB -v t0=$T0 -v t1=$T1 -v t2=$T2 -v t3=$T3 -v c0=$CPU0 -v c1=$CPU1 -v c2=$CPU2 -v c3=$CPU3 -v hz=$HZ -v n=$n -v reqs=$REQS '
  { t4[NR] = $1; t5[NR] = $2; c4[NR] = $3; c5[NR] = $4; reqs3[NR] = $5 }
  END {
  s = (c1 - c0) / hz; p = (c3 - c2) / hz;
  printf "stream upload: %d MiB in %.2f s = %.1f MiB/s; emulator CPU %.2f s = %.1f us/request (%d requests), %.1f us per 32 KiB chunk\n", mib, t1 - t0, mib / (t1 - t0), s, s * 1e6 / reqs, reqs, s * 1e6 / n;
  for (k = 1; k <= NR; k++) {
    r = (c5[k] - c4[k]) / hz; per[k] = r * 1e6 / n;
    printf "stream upload, one connection, run %d: %d MiB in %.2f s = %.1f MiB/s; emulator CPU %.2f s = %.1f us/request (%d requests), %.1f us per 32 KiB chunk\n", k, mib, t5[k] - t4[k], mib / (t5[k] - t4[k]), r, r * 1e6 / reqs3[k], reqs3[k], per[k];
  }
  for (i = 1; i <= NR; i++) for (j = i + 1; j <= NR; j++) if (per[j] < per[i]) { x = per[i]; per[i] = per[j]; per[j] = x }
  printf "stream upload, one connection: median %.1f us per 32 KiB chunk over %d runs (%.1f-%.1f)\n", per[int((NR + 1) / 2)], NR, per[1], per[NR];
  printf "plain POST:    %d MiB in %.2f s = %.1f MiB/s; emulator CPU %.2f s = %.1f us per 32 KiB of body\n", mib, t3 - t2, mib / (t3 - t2), p, p * 1e6 / n;
}' "$WORK/runs"
