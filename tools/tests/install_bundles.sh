#!/usr/bin/env bash
# `cmake --install` puts the four deliverable bundles, and no test-only one,
# where hosts look: <prefix>/lib/vst3 with --prefix, /usr/local/lib/vst3 for
# root and $HOME/.vst3 for another user without one.
# usage: install_bundles.sh BUILD_DIR WORK_DIR
set -u
build="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work"
failed=0
wanted="BRONEK.vst3
Vaskaudio ORBLEN.vst3
Vaskaudio TAVRO.vst3
lattis-pilot.vst3"
# check DIR WHAT: DIR holds exactly the four bundles, each with its library.
check() {
  local dir="$1" what="$2" got bad=0 b
  got=$(ls "$dir" 2>/dev/null | sort)
  if [ "$got" != "$wanted" ]; then
    echo "FAIL $what: $dir holds [$(echo $got)], wanted [$(echo $wanted)]"; failed=1; return
  fi
  for b in BRONEK "Vaskaudio ORBLEN" "Vaskaudio TAVRO" lattis-pilot; do
    [ -x "$dir/$b.vst3/Contents/x86_64-linux/$b.so" ] || { echo "FAIL $what: no $b.so in $dir"; bad=1; failed=1; }
  done
  [ "$bad" = 1 ] || echo "ok   $what: $dir"
}

cmake --install "$build" --prefix "$work/prefix" >"$work/prefix.log" 2>&1 || { echo "FAIL: cmake --install --prefix"; cat "$work/prefix.log"; failed=1; }
check "$work/prefix/lib/vst3" "--prefix"

# Without a prefix the user id decides; it is faked here, and DESTDIR keeps
# every case inside the work folder whatever the rule does.
# A user other than root: $HOME/.vst3.
mkdir -p "$work/bin" "$work/home"
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"; chmod +x "$work/bin/id"
PATH="$work/bin:$PATH" HOME="$work/home" DESTDIR="$work/user" cmake --install "$build" >"$work/user.log" 2>&1 \
  || { echo "FAIL: cmake --install as a user"; cat "$work/user.log"; failed=1; }
check "$work/user$work/home/.vst3" "a user without a prefix"

# Root: /usr/local/lib/vst3.
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
PATH="$work/bin:$PATH" HOME="$work/home2" DESTDIR="$work/dest" cmake --install "$build" >"$work/root.log" 2>&1 \
  || { echo "FAIL: cmake --install as root"; cat "$work/root.log"; failed=1; }
check "$work/dest/usr/local/lib/vst3" "root without a prefix"
[ ! -e "$work/home2" ] || { echo "FAIL: root's install wrote into HOME"; failed=1; }
exit $failed
