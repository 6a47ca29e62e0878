#!/usr/bin/env bash
# Every bundle's shared library must export exactly the five VST3 module
# entry points (nm -D --defined-only). Bundles are found at test time.
set -u
vst3_dir="$1"
expected=$'ExitDll\nGetPluginFactory\nInitDll\nModuleEntry\nModuleExit'
shopt -s nullglob
bundles=("$vst3_dir"/*.vst3)
if [ ${#bundles[@]} -eq 0 ]; then echo "no bundles in $vst3_dir"; exit 0; fi
failed=0
for bundle in "${bundles[@]}"; do
  name=$(basename "$bundle" .vst3)
  so="$bundle/Contents/x86_64-linux/$name.so"
  if [ ! -f "$so" ]; then echo "FAIL $name: no $so"; failed=1; continue; fi
  exported=$(nm -D --defined-only "$so" | awk 'NF >= 3 {print $3}' | sort)
  if [ "$exported" = "$expected" ]; then
    echo "ok   $name: exactly the five entry points"
  else
    echo "FAIL $name exports:"; echo "$exported" | sed 's/^/       /' | head -40
    failed=1
  fi
done
exit $failed
