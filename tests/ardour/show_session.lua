-- Loads a session made by make_session.lua, as Ardour would on reopening
-- it, and shows what Ardour restored:
--
--   ardour7-lua show_session.lua DIR NAME ["Parameter name" ...]
--
-- prints
--   regions N         regions on the track "fx"
--   range N           the session range's length in samples
--   plugin NAME       the track's first plug-in
--   latency N         its latency in samples, as Ardour compensates it
--   param NAME=VALUE  each parameter asked for
-- and ends with "session shown" (an error ends it with "error: ..." and status 1).

-- The shared helpers, from this script's own folder (ardour7-lua sets no arg[0]).
local common = dofile(debug.getinfo(1, "S").source:sub(2):match("^(.*/)") .. "session_common.lua")
local fail, control_index = common.fail, common.control_index

local dir, name = arg[1], arg[2]
if not (dir and name) then fail("usage: show_session.lua DIR NAME [\"Parameter name\" ...]") end

common.use_dummy_backend()

local session = load_session(dir, name)
if not session then fail("cannot load " .. name .. " from " .. dir) end
local route = session:route_by_name("fx")
if route:isnil() then fail("no track \"fx\"") end
print("regions " .. route:to_track():playlist():region_list():size())
local range = session:locations():session_range_location()
print("range " .. (range and range:length():samples() or -1))
local proc = route:nth_plugin(0)
if proc:isnil() then fail("no plug-in on the track") end
print("plugin " .. proc:display_name())
print("latency " .. proc:signal_latency())
for i = 3, #arg do
	local n = control_index(proc, arg[i])
	if not n then fail("the plug-in has no parameter \"" .. arg[i] .. "\"") end
	print(string.format("param %s=%s", arg[i], ARDOUR.LuaAPI.get_processor_param(proc, n, true)))
end
close_session()
print("session shown")
