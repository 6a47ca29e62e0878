#!/usr/bin/env bash
# Runs plugin-check on every bundle in the VST3 folder (found at test time,
# so new plug-ins are covered without touching the tests). An expectation
# file <expect_dir>/<bundle name>.txt is added when it exists, a component
# state <expect_dir>/<bundle name>.state to restore and round-trip too (with
# <expect_dir>/<bundle name>.controller-state, a controller state beside it), and
# the options listed in <expect_dir>/<bundle name>.options (one per line).
# usage: plugin_check_all.sh PLUGIN_CHECK VST3_DIR EXPECT_DIR [plugin-check options...]
set -u
check="$1"; vst3_dir="$2"; expect_dir="$3"; shift 3
shopt -s nullglob
bundles=("$vst3_dir"/*.vst3)
if [ ${#bundles[@]} -eq 0 ]; then echo "no bundles in $vst3_dir"; exit 0; fi
failed=()
for bundle in "${bundles[@]}"; do
  name=$(basename "$bundle" .vst3)
  args=("$@")
  [ -f "$expect_dir/$name.txt" ] && args+=(--expect-file "$expect_dir/$name.txt")
  [ -f "$expect_dir/$name.state" ] && args+=(--component-state "$expect_dir/$name.state")
  [ -f "$expect_dir/$name.controller-state" ] && args+=(--controller-state "$expect_dir/$name.controller-state")
  if [ -f "$expect_dir/$name.options" ]; then
    while IFS= read -r opt; do [ -n "$opt" ] && args+=("$opt"); done < "$expect_dir/$name.options"
  fi
  if ! "$check" "${args[@]}" "$bundle"; then failed+=("$name"); fi
done
if [ ${#failed[@]} -gt 0 ]; then echo "plugin-check failed for: ${failed[*]}"; exit 1; fi
echo "plugin-check passed for ${#bundles[@]} bundle(s)"
