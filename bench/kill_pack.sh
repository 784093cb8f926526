#!/usr/bin/env bash
# --pack killed (SIGKILL) at random moments, OUT being the image itself and a patch beside it: after
# every kill the two files must still go together. Counted: the runs killed before anything was
# renamed (old image, old patch), between the renames (old image, new patch: the patch applies to
# it), after both (new image, new patch), and the temporary files left (a killed process cannot
# remove them). A new image beside the old patch, or any other pair, fails the script.
#
#   bench/kill_pack.sh TOOL PACK_INPUTS [RUNS]    RUNS defaults to 50
#
# PACK_INPUTS is bench/pack_inputs of the same build: a 4 MiB image of 1,000 blocks, every one
# edited. POSIX shell tools only (bash, cmp, awk).
set -euo pipefail
tool=$(realpath "$1")
inputs=$(realpath "$2")
runs=${3:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$inputs" image rom.gbc
"$tool" --unpack rom.gbc proj 2>/dev/null
"$inputs" edit proj
echo "an older patch" >old.bps

# One whole run gives the files every killed run must end with, and how long a run takes.
cp rom.gbc img.gbc
cp old.bps img.bps
start=$(date +%s.%N)
"$tool" --pack --patch img.bps proj img.gbc img.gbc >/dev/null 2>&1
end=$(date +%s.%N)
mv img.gbc new.gbc
mv img.bps new.bps
duration=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')

before=0 between=0 after=0 temporaries=0 bad=0
for ((run = 0; run < runs; ++run)); do
    cp rom.gbc img.gbc
    cp old.bps img.bps
    delay=$(awk -v r="$RANDOM" -v d="$duration" 'BEGIN { printf "%.3f", r / 32767 * d * 1.1 }')
    "$tool" --pack --patch img.bps proj img.gbc img.gbc >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if cmp -s img.gbc rom.gbc && cmp -s img.bps old.bps; then
        before=$((before + 1))
    elif cmp -s img.gbc rom.gbc && cmp -s img.bps new.bps; then
        between=$((between + 1))
    elif cmp -s img.gbc new.gbc && cmp -s img.bps new.bps; then
        after=$((after + 1))
    else
        bad=$((bad + 1))
        echo "run $run, killed after ${delay} s: the image and the patch do not go together"
    fi
    for left in .vorlane-*.tmp; do
        [ -e "$left" ] && temporaries=$((temporaries + 1)) && rm -f "$left"
    done
done
echo "$runs runs of ${duration} s killed: $before before the renames, $between between them," \
    "$after after both, $bad inconsistent; $temporaries temporary files left"
[ "$bad" = 0 ]
