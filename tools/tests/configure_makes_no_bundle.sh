#!/usr/bin/env bash
# Configuring a tree makes no bundle folder in its vst3/ (where hosts and
# `render --plugin build/vst3` look): a bundle appears
# only when its target is built, so a tree that builds some bundles (the
# demo skips the test-only ones) holds no empty bundle a host would find.
# usage: configure_makes_no_bundle.sh SOURCE_DIR WORK_DIR
set -u
source_dir="$1"; work="$2"
rm -rf "$work"
if ! cmake -S "$source_dir" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BENCH=OFF >"$work.log" 2>&1; then
  echo "FAIL: the configure step failed"; tail -20 "$work.log"; exit 1
fi
found=$(find "$work/vst3" -name '*.vst3' -print 2>/dev/null)
rm -rf "$work" "$work.log"
if [ -n "$found" ]; then
  echo "FAIL: configuring made bundle folders:"; sed 's/^/    /' <<<"$found"; exit 1
fi
echo "ok   configuring made no bundle folder"
