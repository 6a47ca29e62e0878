-- Reads back the session the Ardour GUI test saved, after Ardour quit (run
-- by luasession; see README.md): the session is loaded on the dummy
-- backend, so every plug-in is made again and restores its state, and then
-- the plug-ins themselves are asked for their values. Prints, for every
-- route, "read: plugins|TRACK|N" (its plug-in count), and for every entry
-- of VASK_READ ("Track|Parameter;Track|Parameter;..."), the value the
-- track's first plug-in reports: "read: value|TRACK|PARAMETER|VALUE", or
-- "...|none" when the track, its plug-in or the parameter is missing. The
-- last line is "read: done".
local function say(...) print("read: " .. table.concat({...}, "|")) end
-- quit() only asks luasession to end once the script has: error() ends the
-- script here.
local function fail(why)
  print("read: FAIL " .. why)
  if Session then close_session() end
  quit()
  error("stopped", 0)
end

local dir = os.getenv("VASK_SESSION_DIR")
local name = os.getenv("VASK_SESSION_NAME")
local list = os.getenv("VASK_READ") or ""
if not dir or not name then fail("VASK_SESSION_DIR and VASK_SESSION_NAME are needed") end

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
AudioEngine:set_device_name("Sine Sweep Swell")
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(1024)
if AudioEngine:start(false) ~= 0 then fail("the dummy audio engine did not start") end
if not load_session(dir, name) then fail("the session did not load") end

for route in Session:get_routes():iter() do
  if not route:is_master() and not route:is_monitor() then
    local n = 0
    while not route:nth_plugin(n):isnil() do n = n + 1 end
    say("plugins", route:name(), tostring(n))
  end
end

local function parameter_index(plug, label)
  for i = 0, plug:parameter_count() - 1 do
    if plug:parameter_label(i) == label then return i end
  end
  return nil
end

for entry in string.gmatch(list, "[^;]+") do
  local track_name, label = string.match(entry, "^([^|]+)|(.+)$")
  local value = "none"
  local route = track_name and Session:route_by_name(track_name)
  if route and not route:isnil() then
    local proc = route:nth_plugin(0)
    if not proc:isnil() then
      local index = parameter_index(proc:to_insert():plugin(0), label)
      if index then
        local ok = false
        value = string.format("%.9g", ARDOUR.LuaAPI.get_processor_param(proc, index, ok))
      end
    end
  end
  say("value", track_name or entry, label or "", value)
end

close_session()
print("read: done")
quit()
