#!/usr/bin/env bash
# Runs Ardour's VST3 scanner on every bundle, as the DAW indexes plug-ins.
# Skipped (exit 77) when Ardour is not installed. Each scan gets a scratch
# HOME; a failed scan (non-zero exit or a blacklist entry) fails the test.
set -u
vst3_dir="$1"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ ! -x "$scanner" ]; then echo "Ardour's VST3 scanner is not installed: skipped"; exit 77; fi
shopt -s nullglob
bundles=("$vst3_dir"/*.vst3)
if [ ${#bundles[@]} -eq 0 ]; then echo "no bundles in $vst3_dir"; exit 0; fi
failed=0
for bundle in "${bundles[@]}"; do
  name=$(basename "$bundle" .vst3)
  scratch=$(mktemp -d)
  abs=$(cd "$bundle" && pwd)
  log="$scratch/scan.log"
  HOME="$scratch" XDG_CACHE_HOME="$scratch/.cache" XDG_CONFIG_HOME="$scratch/.config" \
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f -v "$abs" >"$log" 2>&1
  rc=$?
  blacklist="$scratch/.cache/ardour7/vst3_x64_blacklist.txt"
  # A good scan writes a cache entry for each effect class it found.
  found=$(cat "$scratch"/.cache/ardour7/vst/*.v3i 2>/dev/null | grep -c "<VST3Info")
  if [ $rc -ne 0 ] || [ "$found" -eq 0 ] || { [ -s "$blacklist" ] && grep -q . "$blacklist"; }; then
    echo "FAIL $name: scanner exit $rc, $found plug-in(s) indexed"; sed 's/^/       /' "$log" | tail -30
    [ -s "$blacklist" ] && { echo "       blacklisted:"; sed 's/^/       /' "$blacklist"; }
    failed=1
  else
    echo "ok   $name: $found plug-in(s) indexed, not blacklisted"
  fi
  rm -rf "$scratch"
done
exit $failed
