-- One bundle in a headless Ardour session (run by luasession; see README.md).
-- A stereo track fed by the dummy backend's "Sine Wave" input, the plug-in
-- inserted first, the transport rolling and the track monitoring its input.
-- Then, as the bundle's row of expectations.txt asks:
--   the plug-in processes: the track's output meter shows the signal;
--   an audible setting changes the track's output by at least a given
--   number of dB of one meter statistic (min, mean or max over a window);
--   a parameter set through Ardour reads back, and after the session is
--   saved, closed and loaded again it still holds (and so does the audible
--   setting's effect).
-- Settings come from environment variables; every line the driver reads
-- starts with "check:", and the last one is "check: passed".

local function env(name, default)
  local v = os.getenv(name)
  if v == nil or v == "" then return default end
  return v
end

local cfg = {
  session_dir = env("VASK_SESSION_DIR"),
  plugin = env("VASK_PLUGIN"),
  audible = env("VASK_AUDIBLE_PARAM", "-"),
  audible_off = tonumber(env("VASK_AUDIBLE_OFF", "0")),
  audible_on = tonumber(env("VASK_AUDIBLE_ON", "0")),
  statistic = env("VASK_AUDIBLE_STAT", "mean"),
  change_db = tonumber(env("VASK_AUDIBLE_DB", "0")),
  keep = env("VASK_KEEP_PARAM", "-"),
  keep_value = tonumber(env("VASK_KEEP_VALUE", "0")),
  reload = env("VASK_KEEP_RELOAD", "no") == "yes",
}
local session_name = "check"
local track_name = "Check"
local block = 512
local rate = 48000

local function say(...) print("check:", ...) end
-- quit() only asks luasession to end once the script has: error() ends the
-- script here (the rest would run on a closed session).
local function fail(...)
  say("FAIL", ...)
  if Session then close_session() end
  quit()
  error("stopped", 0)
end

-- The clock of the running engine, in samples processed.
local function engine_samples() return Session:engine():processed_samples() end

-- Waits until `cond` holds, polling every 10 ms, for at most `seconds`.
local function wait_for(cond, seconds)
  local polls = math.floor(seconds * 100)
  for _ = 1, polls do
    if cond() then return true end
    ARDOUR.LuaAPI.usleep(10000)
  end
  return cond()
end

-- Waits until the engine has run `blocks` more process cycles.
local function wait_blocks(blocks)
  local from = engine_samples()
  return wait_for(function() return engine_samples() - from >= blocks * block end, 5)
end

local function level(track)
  return track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
end

-- The track's output meter (peak, dBFS) read every 10 ms for `seconds`.
local function measure(track, seconds)
  local lo, hi, sum, n = math.huge, -math.huge, 0, 0
  for _ = 1, math.floor(seconds * 100) do
    ARDOUR.LuaAPI.usleep(10000)
    local v = math.max(level(track), -120)
    lo = math.min(lo, v); hi = math.max(hi, v); sum = sum + v; n = n + 1
  end
  return { min = lo, max = hi, mean = sum / n }
end

local function describe(s) return string.format("min %.1f mean %.1f max %.1f dBFS", s.min, s.mean, s.max) end

local function param_index(proc, label)
  local plug = proc:to_insert():plugin(0)
  for i = 0, plug:parameter_count() - 1 do
    if plug:parameter_label(i) == label then return i end
  end
  return nil
end

local function get_param(proc, index)
  local ok = false
  return ARDOUR.LuaAPI.get_processor_param(proc, index, ok)
end

local function close_to(a, b) return math.abs(a - b) <= 1e-3 * (math.abs(b) + 1) end

-- Rolls the transport with the track monitoring its input, and waits for
-- the sine to come out of the track.
local function play(track)
  track:to_track():monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  return wait_for(function() return Session:transport_rolling() and level(track) > -40 end, 10)
end

-- Engine and session.
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
AudioEngine:set_device_name("Sine Wave")
AudioEngine:set_sample_rate(rate)
AudioEngine:set_buffer_size(block)
if AudioEngine:start(false) ~= 0 then fail("the dummy audio engine did not start") end
if not create_session(cfg.session_dir, session_name, rate) then fail("no session") end

local track = Session:new_audio_track(2, 2, nil, 1, track_name, -1, ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, cfg.plugin, ARDOUR.PluginType.VST3, "")
if proc:isnil() then fail("Ardour does not know the VST3 plug-in \"" .. cfg.plugin .. "\"") end
if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("the plug-in could not be inserted") end
say("inserted", cfg.plugin, "with", proc:to_insert():plugin(0):parameter_count(), "parameters")

if not play(track) then fail("no signal at the track's output: " .. describe(measure(track, 0.2))) end
say("processes: the track plays the input through the plug-in")

-- An audible setting, measured off and on.
local audible, off
if cfg.audible ~= "-" then
  audible = param_index(proc, cfg.audible)
  if not audible then fail("no parameter \"" .. cfg.audible .. "\"") end
  if not ARDOUR.LuaAPI.set_processor_param(proc, audible, cfg.audible_off) then fail("cannot set " .. cfg.audible) end
  wait_blocks(32)  -- a third of a second for the plug-in to settle
  off = measure(track, 1.0)
  if not ARDOUR.LuaAPI.set_processor_param(proc, audible, cfg.audible_on) then fail("cannot set " .. cfg.audible) end
  -- Polled in half-second windows until the change shows, for 5 s at most.
  local on, changed
  for _ = 1, 10 do
    on = measure(track, 0.5)
    changed = math.abs(on[cfg.statistic] - off[cfg.statistic]) >= cfg.change_db
    if changed then break end
  end
  say(string.format("%s %g: %s", cfg.audible, cfg.audible_off, describe(off)))
  say(string.format("%s %g: %s", cfg.audible, cfg.audible_on, describe(on)))
  if not changed then
    fail(string.format("%s did not change the %s level by %g dB", cfg.audible, cfg.statistic, cfg.change_db))
  end
  say(string.format("audible: %s moved the %s level by %.1f dB", cfg.audible, cfg.statistic,
                    on[cfg.statistic] - off[cfg.statistic]))
end

-- A parameter set through Ardour, read back, and kept across a reload.
if cfg.keep ~= "-" then
  local keep = param_index(proc, cfg.keep)
  if not keep then fail("no parameter \"" .. cfg.keep .. "\"") end
  local before = get_param(proc, keep)
  if close_to(before, cfg.keep_value) then fail(cfg.keep .. " is " .. cfg.keep_value .. " already") end
  if not ARDOUR.LuaAPI.set_processor_param(proc, keep, cfg.keep_value) then fail("cannot set " .. cfg.keep) end
  local now = get_param(proc, keep)
  if not close_to(now, cfg.keep_value) then fail(string.format("%s reads %g after set to %g", cfg.keep, now, cfg.keep_value)) end
  say(string.format("settable: %s %g -> %g, read back %g", cfg.keep, before, cfg.keep_value, now))
  -- The processor takes the change with its next blocks; the saved state
  -- is the processor's.
  wait_blocks(8)

  if cfg.reload then
    if Session:save_state("", false, false, false, false, false) ~= 0 then fail("the session was not saved") end
    close_session()
    if not load_session(cfg.session_dir, session_name) then fail("the session did not load again") end
    track = Session:route_by_name(track_name)
    if track:isnil() then fail("the track is gone after the reload") end
    proc = track:nth_plugin(0)
    if proc:isnil() then fail("the plug-in is gone after the reload") end
    local kept = get_param(proc, keep)
    if not close_to(kept, cfg.keep_value) then
      fail(string.format("%s is %g after the reload, was set to %g", cfg.keep, kept, cfg.keep_value))
    end
    say(string.format("kept: %s is %g after save, close and reload", cfg.keep, kept))
    if not play(track) then fail("no signal at the track's output after the reload") end
    if audible then
      local value = get_param(proc, audible)
      local after = measure(track, 1.0)
      say(string.format("after the reload, %s %g: %s", cfg.audible, value, describe(after)))
      if not close_to(value, cfg.audible_on) or math.abs(after[cfg.statistic] - off[cfg.statistic]) < cfg.change_db then
        fail(cfg.audible .. " lost its effect in the reload")
      end
      say("the audible setting still acts after the reload")
    end
  end
end

close_session()
say("passed")
quit()
