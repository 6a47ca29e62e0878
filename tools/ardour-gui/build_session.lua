-- Builds the session the Ardour GUI test opens (run by luasession; see
-- README.md): the dummy backend's "Sine Sweep Swell" input (the device the GUI
-- then starts with, so Ardour finds the engine unchanged), one stereo track
-- per plug-in of VASK_PLUGINS ("Name|Track;Name|Track;..."), each grey
-- (the test finds the plug-ins' red inserts in the mixer by colour), with
-- its plug-in inserted first and monitoring its input; saved and closed.
-- Every line the driver reads starts with "build:"; the last one is
-- "build: done".
local function say(...) print("build:", ...) end
-- quit() only asks luasession to end once the script has: error() ends the
-- script here (the rest would run on a closed session).
local function fail(...)
  say("FAIL", ...)
  if Session then close_session() end
  quit()
  error("stopped", 0)
end

local dir = os.getenv("VASK_SESSION_DIR")
local name = os.getenv("VASK_SESSION_NAME")
local list = os.getenv("VASK_PLUGINS")
if not dir or not name or not list then fail("VASK_SESSION_DIR, VASK_SESSION_NAME and VASK_PLUGINS are needed") end

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
AudioEngine:set_device_name("Sine Sweep Swell")
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(1024)
if AudioEngine:start(false) ~= 0 then fail("the dummy audio engine did not start") end
if not create_session(dir, name, 48000) then fail("no session") end

for entry in string.gmatch(list, "[^;]+") do
  local plugin, track_name = string.match(entry, "^([^|]+)|(.+)$")
  if not plugin then fail("bad entry " .. entry) end
  local track = Session:new_audio_track(2, 2, nil, 1, track_name, -1, ARDOUR.TrackMode.Normal, true):front()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin, ARDOUR.PluginType.VST3, "")
  if proc:isnil() then fail("Ardour does not know the VST3 plug-in \"" .. plugin .. "\"") end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot insert " .. plugin) end
  track:presentation_info_ptr():set_color(0x707070ff)
  track:to_track():monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  say("track", track_name, "with", plugin)
end

if Session:save_state("", false, false, false, false, false) ~= 0 then fail("the session was not saved") end
close_session()
say("done")
quit()
