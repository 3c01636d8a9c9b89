-- Builds an Ardour session without the GUI, for ardour7-lua (Ardour's
-- headless Lua interpreter):
--
--   ardour7-lua make_session.lua DIR NAME AUDIO.wav PLUGIN ["Parameter name=value" ...]
--
-- PLUGIN is an LV2 plug-in's URI, or vst3:NAME for the VST3 plug-in NAME
-- (found on Ardour's VST3 search path once its scanner has indexed it).
--
-- The session holds one track, as wide as AUDIO.wav, playing the whole
-- file from the session's start through the plug-in; the session range
-- is the file's length. Parameters are set by the names Ardour shows.
-- Then `ardour7-export -b float -o OUT.wav DIR NAME` renders it.
--
-- This Ardour's Lua API cannot import audio files, so the script saves
-- the session and then writes the file's source and region into the saved
-- state; show_session.lua loads it back and shows what Ardour made of it.
-- The script ends with "session written" (an error ends it with
-- "error: ..." and status 1).

-- The shared helpers, from this script's own folder (ardour7-lua sets no arg[0]).
local common = dofile(debug.getinfo(1, "S").source:sub(2):match("^(.*/)") .. "session_common.lua")
local fail, control_index = common.fail, common.control_index

local dir, name, audio, uri = arg[1], arg[2], arg[3], arg[4]
if not (dir and name and audio and uri) then
	fail("usage: make_session.lua DIR NAME AUDIO.wav PLUGIN [\"Parameter name=value\" ...]")
end
local settings = {}
for i = 5, #arg do
	local key, value = arg[i]:match("^(.-)=(.*)$")
	if not key or not tonumber(value) then fail("not NAME=NUMBER: " .. arg[i]) end
	settings[#settings + 1] = { key, tonumber(value) }
end

-- The file's format, from its RIFF header (ardour7-lua has no sound-file reader).
local function wav_format(path)
	local f = io.open(path, "rb")
	if not f then fail("cannot open " .. path) end
	local data = f:read("a")
	f:close()
	if data:sub(1, 4) ~= "RIFF" or data:sub(9, 12) ~= "WAVE" then fail(path .. " is not a WAV file") end
	local pos, channels, rate, bits = 13, nil, nil, nil
	while pos + 8 <= #data do
		local id, size = data:sub(pos, pos + 3), string.unpack("<I4", data, pos + 4)
		if id == "fmt " then
			channels, rate = string.unpack("<I2I4", data, pos + 10)
			bits = string.unpack("<I2", data, pos + 22)
		elseif id == "data" and channels then
			return channels, rate, size // (channels * bits // 8)
		end
		pos = pos + 8 + size + size % 2
	end
	fail(path .. " has no fmt or data chunk")
end

local channels, rate, frames = wav_format(audio)

common.use_dummy_backend()

-- 1. The track and the plug-in, through Ardour's own API.
local session = create_session(dir, name, rate)
if not session then fail("cannot create the session in " .. dir) end
local tracks = session:new_audio_track(channels, channels, nil, 1, "fx", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, true)
if tracks:size() ~= 1 then fail("cannot add a track") end
local track = tracks:front()
local kind, id = ARDOUR.PluginType.LV2, uri
if uri:sub(1, 5) == "vst3:" then kind, id = ARDOUR.PluginType.VST3, uri:sub(6) end
local proc = ARDOUR.LuaAPI.new_plugin(session, id, kind, "")
if proc:isnil() then
	fail("Ardour does not find the plug-in " .. uri .. " (LV2_PATH, or the VST3 search path and scanner cache?)")
end
if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot insert the plug-in") end
for _, s in ipairs(settings) do
	local n = control_index(proc, s[1])
	if not n then fail("the plug-in has no parameter \"" .. s[1] .. "\"") end
	if not ARDOUR.LuaAPI.set_processor_param(proc, n, s[2]) then fail("cannot set \"" .. s[1] .. "\"") end
end

-- A VST3 plug-in takes parameter values in its process calls only (its
-- controller's values are for display): let the engine run a few cycles
-- to hand them over before the state is saved.
if kind == ARDOUR.PluginType.VST3 then ARDOUR.LuaAPI.usleep(500000) end

-- Times in the state are superclock ticks; Ardour converts at the session's rate.
local length = Temporal.timecnt_t(frames):str()
local finish = Temporal.timepos_t(frames):str()
local playlist_id = track:playlist():to_stateful():id():to_s()
session:save_state("", false, false, false, false, false)
close_session()

-- 2. The audio file as the track's region, written into the saved state.
-- Ardour names the media folder after the session's folder.
local source_name = "input.wav"
do
	local folder = ARDOUR.LuaAPI.build_filename(dir, "interchange", ARDOUR.LuaAPI.path_get_basename(dir), "audiofiles")
	local from = io.open(audio, "rb")
	local to = io.open(ARDOUR.LuaAPI.build_filename(folder, source_name), "wb")
	if not to then fail("cannot write into " .. folder) end
	to:write(from:read("a"))
	from:close()
	to:close()
end

local state_path = ARDOUR.LuaAPI.build_filename(dir, name .. ".ardour")
local f = io.open(state_path, "rb")
local state = f:read("a")
f:close()

local counter = tonumber(state:match('<Session [^>]-id%-counter="(%d+)"'))
if not counter then fail("no id-counter in " .. state_path) end
local function new_id()
	counter = counter + 1
	return tostring(counter)
end

local sources, source_refs = {}, {}
for c = 0, channels - 1 do
	local id = new_id()
	sources[#sources + 1] = string.format(
		'    <Source name="%s" type="audio" flags="" id="%s" natural-position="a0" captured-for="" channel="%d" origin="" gain="1"/>',
		source_name, id, c)
	source_refs[#source_refs + 1] = string.format('source-%d="%s" master-source-%d="%s"', c, id, c, id)
end

local function region(id, whole)
	-- No fades: the file plays exactly as it is.
	return string.format('<Region name="input%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" '
		.. 'whole-file="%d" import="1" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" '
		.. 'position-locked="0" valid-transients="0" start="a0" length="%s" sync-position="a0" ancestral-start="a0" '
		.. 'ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" contents="0" envelope-active="0" '
		.. 'default-fade-in="0" default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1" '
		.. 'id="%s" type="audio" first-edit="nothing" %s channels="%d"/>',
		whole and "" or ".1", whole and 1 or 0, length, id, table.concat(source_refs, " "), channels)
end

local function replace_once(pattern, replacement, what)
	local count
	state, count = state:gsub(pattern, function() return replacement end, 1)
	if count ~= 1 then fail("the saved state has no " .. what) end
end

replace_once("<Sources/>", "<Sources>\n" .. table.concat(sources, "\n") .. "\n  </Sources>", "<Sources/>")
replace_once("<Regions/>", "<Regions>\n    " .. region(new_id(), true) .. "\n  </Regions>", "<Regions/>")
replace_once("<Locations/>", string.format('<Locations>\n    <Location id="%s" name="session" start="a0" end="%s" '
	.. 'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>', new_id(), finish), "<Locations/>")
do
	local count
	local playlist_region = region(new_id(), false)
	state, count = state:gsub('(<Playlist id="' .. playlist_id .. '" [^>]-)/>', function(open)
		return open .. ">\n      " .. playlist_region .. "\n    </Playlist>"
	end, 1)
	if count ~= 1 then fail("the saved state has no playlist " .. playlist_id) end
end
state = state:gsub('id%-counter="%d+"', 'id-counter="' .. (counter + 1) .. '"', 1)
f = io.open(state_path, "wb")
f:write(state)
f:close()

print("session written")
