-- What make_session.lua and show_session.lua share, loaded by both with
-- dofile from the folder they are in. Returns a table of functions.

local common = {}

-- Ends the script with "error: ..." and status 1.
function common.fail(message)
	print("error: " .. message)
	os.exit(1)
end

-- The dummy backend runs without sound hardware or a JACK server; Ardour
-- hides it unless asked.
function common.use_dummy_backend()
	ARDOUR.config():set_hide_dummy_backend(false)
	if not AudioEngine:set_backend("None (Dummy)", "", "") then common.fail("no dummy audio backend") end
end

-- Control index of a parameter of the processor's plug-in by its name, or nil.
function common.control_index(proc, wanted)
	local plugin = proc:to_insert():plugin(0)
	for n = 0, plugin:parameter_count() - 1 do
		local port, ok = plugin:nth_parameter(n, true)
		if ok and plugin:parameter_is_input(port) then
			local _, t = plugin:get_parameter_descriptor(port, ARDOUR.ParameterDescriptor())
			if t[2].label == wanted then return n end
		end
	end
	return nil
end

return common
