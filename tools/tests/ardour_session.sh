#!/usr/bin/env bash
# Runs every bundle in a headless Ardour session (luasession with the dummy
# backend; see tools/ardour-session/README.md): the plug-in processes a
# track's audio, a setting with an audible effect changes the track's output
# (measured on its meter), and a parameter set through Ardour survives a
# session reload, as tools/ardour-session/expectations.txt asks of each
# bundle. Skipped (exit 77) when Ardour is not installed.
# usage: ardour_session.sh VST3_DIR EXPECTATIONS SCRIPT WORK_DIR
set -u
vst3_dir="$1"; table="$2"; script="$3"; work="$4"
ardour=/usr/lib/ardour7
if [ ! -x "$ardour/luasession" ] || [ ! -x "$ardour/ardour-vst3-scanner" ]; then
  echo "Ardour 7 (luasession, ardour-vst3-scanner) is not installed: skipped"; exit 77
fi
shopt -s nullglob
bundles=("$vst3_dir"/*.vst3)
if [ ${#bundles[@]} -eq 0 ]; then echo "no bundles in $vst3_dir"; exit 0; fi

trim() { local s="$1"; s="${s#"${s%%[![:space:]]*}"}"; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
# The row of a bundle, its fields trimmed and joined by "|".
row_of() {
  local line fields field out
  while IFS= read -r line; do
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    IFS='|' read -r -a fields <<< "$line"
    [ "$(trim "${fields[0]}")" = "$1" ] || continue
    out=""
    for field in "${fields[@]}"; do out+="$(trim "$field")|"; done
    printf '%s' "$out"
    return
  done < "$table"
}

# check_bundle BUNDLE SCRATCH: one bundle's scan and session; prints its
# report; returns 1 when it failed, 2 when the bundle is test-only.
check_bundle() {
  local bundle="$1" scratch="$2" name row plugin audible off on stat db keep value reload start rc
  name=$(basename "$bundle" .vst3)
  row=$(row_of "$name")
  if [ -z "$row" ]; then echo "FAIL $name: no row in $table"; return 1; fi
  IFS='|' read -r _ plugin audible off on stat db keep value reload <<< "$row"
  if [ "$plugin" = "-" ]; then echo "skip $name: test-only bundle"; return 2; fi

  # A scratch home: Ardour's configuration (the dummy backend shown, the
  # plug-in folder, a fast meter fall-off so that short dips show) and caches.
  rm -rf "$scratch"
  mkdir -p "$scratch/home/.config/ardour7" "$scratch/home/.cache" "$scratch/plugins"
  ln -s "$(cd "$bundle" && pwd)" "$scratch/plugins/$name.vst3"
  cat > "$scratch/home/.config/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-vst3" value="$scratch/plugins"/>
    <Option name="meter-falloff" value="1000"/>
  </Config>
</Ardour>
XML
  local run_env=(env HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
                 LD_LIBRARY_PATH="$ardour" ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
                 ARDOUR_DLL_PATH="$ardour")
  # luasession reads Ardour's plug-in cache but never scans: index the
  # bundle first with Ardour's own scanner, as the DAW does. Ardour takes
  # the cached scan only while the cache file is newer, in whole seconds,
  # than the module: a bundle built in the second of its scan would stay
  # unknown, so the scan waits for the next second.
  local newest
  newest=$(find -L "$scratch/plugins" -type f -printf '%T@\n' | sort -n | tail -1)
  while [ "$(date +%s)" -le "${newest%.*}" ]; do sleep 0.1; done
  if ! "${run_env[@]}" timeout -k 10 120 "$ardour/ardour-vst3-scanner" "$scratch/plugins/$name.vst3" \
       >"$scratch/scan.log" 2>&1; then
    echo "FAIL $name: Ardour's scanner refused the bundle"; tail -20 "$scratch/scan.log" | sed 's/^/       /'
    return 1
  fi
  start=$SECONDS
  "${run_env[@]}" VASK_SESSION_DIR="$scratch/session" VASK_PLUGIN="$plugin" VASK_AUDIBLE_PARAM="${audible:--}" \
    VASK_AUDIBLE_OFF="$off" VASK_AUDIBLE_ON="$on" VASK_AUDIBLE_STAT="$stat" VASK_AUDIBLE_DB="$db" \
    VASK_KEEP_PARAM="${keep:--}" VASK_KEEP_VALUE="$value" VASK_KEEP_RELOAD="$reload" \
    timeout -k 10 180 "$ardour/luasession" "$script" </dev/null >"$scratch/session.log" 2>&1
  rc=$?
  if grep -q '^check: passed$' "$scratch/session.log"; then
    echo "ok   $name ($((SECONDS - start)) s)"; grep '^check:' "$scratch/session.log" | sed 's/^check: /       /'
  else
    echo "FAIL $name: luasession exit $rc"; grep -v '^ dev' "$scratch/session.log" | tail -30 | sed 's/^/       /'
    return 1
  fi
}

# The sessions run side by side: each plays its audio in real time on its
# own dummy engine, mostly waiting, so one bundle's seconds of audio need
# not wait for another's. Each has its own scratch folder; the reports are
# printed afterwards in bundle order.
mkdir -p "$work"
pids=(); scratches=()
for bundle in "${bundles[@]}"; do
  name=$(basename "$bundle" .vst3)
  scratch="$work/${name// /-}"
  scratches+=("$scratch")
  check_bundle "$bundle" "$scratch" >"$scratch.report" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!bundles[@]}"; do
  wait "${pids[$i]}"; rc=$?
  cat "${scratches[$i]}.report"
  [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ] && failed+=("$(basename "${bundles[$i]}" .vst3)")
done
if [ ${#failed[@]} -gt 0 ]; then echo "Ardour session failed for: ${failed[*]}"; exit 1; fi
echo "Ardour session passed for every bundle"
