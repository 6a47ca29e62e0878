#!/usr/bin/env bash
# scripts/build-cost counts each build step once: a step with two outputs
# (ninja logs a line for each, one of them under its absolute path) is one
# step in its folder, never a second one under an empty folder name; an
# output built twice counts its newest build.
# usage: build_cost_counts.sh SOURCE_DIR
set -u
source_dir="$1"
tree=$(mktemp -d); tree=$(cd "$tree" && pwd)
trap 'rm -rf "$tree"' EXIT
printf '# ninja log v5\n' > "$tree/.ninja_log"
printf '0\t500\t1\tlattis/CMakeFiles/a.dir/a.cpp.o\th0\n' >> "$tree/.ninja_log"      # an older build of a.o
printf '100\t1100\t2\tlattis/CMakeFiles/a.dir/a.cpp.o\th1\n' >> "$tree/.ninja_log"   # its newest: 1 s
printf '0\t2000\t3\tplatform/res/fonts.cpp\th2\n' >> "$tree/.ninja_log"               # one step, two outputs: 2 s
printf '0\t2000\t3\t%s/platform/res/fonts.cpp\th2\n' "$tree" >> "$tree/.ninja_log"
printf '0\t3000\t4\tvst3-modules/x.so\th3\n' >> "$tree/.ninja_log"                    # a bundle link: 3 s
out=$(bash "$source_dir/scripts/build-cost" "$tree") || { echo "FAIL: build-cost failed"; echo "$out"; exit 1; }
failed=0
expect() {  # expect REGEX WHAT
  if grep -qE -- "$1" <<<"$out"; then echo "ok   $2"; else echo "FAIL $2 (no line matching $1)"; failed=1; fi
}
expect '^ +2\.0 +1  platform/res$' "the two-output step counted once in its folder"
expect '^ +1\.0 +1  lattis$' "the newest build of an output counted"
expect '^ +3\.0 +1  vst3 \(bundle links\)$' "a bundle link counted as one"
expect '^ +6\.0  total$' "the total counts each step once"
if grep -qE '^ +[0-9.]+ +[0-9]*  ?$|^ +[0-9.]+  $' <<<"$out" || grep -q "$tree" <<<"$out"; then
  echo "FAIL a row without a folder name or under the absolute path"; failed=1
fi
[ "$failed" -eq 0 ] || sed 's/^/    /' <<<"$out"
exit "$failed"
