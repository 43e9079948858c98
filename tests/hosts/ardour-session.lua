-- One step of the Ardour check (tests/hosts/ardour.sh), run by ardour7-lua on the Dummy backend.
-- VELMORA_STEP names the step:
--   create  a session with two tracks, each a click into the plug-in (LV2 on one, VST3 on the
--           other); prints every plug-in control as the host holds it, changes one parameter on
--           each, prints them again, saves an LV2 user preset, loads it over another value,
--           prints them again and saves the session
--   export  renders the session's first seconds to VELMORA_EXPORT
--   reload  opens the saved session and prints the controls again
-- Lines the check reads: "control <track> <when> <name>\t<value>" and "done <step>".
-- Ardour itself sometimes aborts at an export or at exit; the check retries a step that died
-- before printing "done".

local step = os.getenv ("VELMORA_STEP")
local folder = os.getenv ("VELMORA_SESSION")
local name = "velmora-check"
local rate = 48000

AudioEngine:set_backend ("None (Dummy)", "", "")

local function print_controls (route, when)
	local proc = route:nth_plugin (1)
	assert (not proc:isnil (), route:name () .. ": the plug-in is missing")
	local automatable = proc:to_insert ():to_automatable ()
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if param:type () == ARDOUR.AutomationType.PluginAutomation and control:name () ~= "hidden" then
			print (string.format ("control %s %s %s\t%.9g", route:name (), when, control:name (),
			                      control:get_value ()))
		end
	end
end

local function control_named (route, wanted)
	local automatable = route:nth_plugin (1):to_insert ():to_automatable ()
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if control:name () == wanted then return control end
	end
	error (route:name () .. ": no control " .. wanted)
end

if step == "create" then
	assert (create_session (folder, name, rate), "no session")
	-- The LV2 and VST3 builds of the plug-in, each on a track of its own behind a click.
	local formats = {
		{ track = "lv2", uri = os.getenv ("VELMORA_LV2_URI"), type = ARDOUR.PluginType.LV2, division = 5 },
		-- VST3 hosts hold every value normalised.
		{ track = "vst3", uri = os.getenv ("VELMORA_VST3_ID"), type = ARDOUR.PluginType.VST3, division = 6 / 7 },
	}
	for _, f in ipairs (formats) do
		local route = Session:new_audio_track (1, 2, nil, 1, f.track, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
		local click = ARDOUR.LuaAPI.new_luaproc (Session, "Velmora Check Click")
		assert (not click:isnil (), "the click script is not found")
		route:add_processor_by_index (click, 0, nil, true)
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, f.uri, f.type, "")
		assert (not plugin:isnil (), f.track .. ": Ardour does not find the plug-in " .. f.uri)
		route:add_processor_by_index (plugin, 1, nil, true)
		print_controls (route, "inserted")
		-- A change made in the host: "1/4" on the LV2 (its port value is the choice's index), "1/4D"
		-- on the VST3.
		local division = control_named (route, "Division")
		division:set_value (f.division, PBD.GroupControlDisposition.NoGroup)
		ARDOUR.LuaAPI.usleep (200000)
		print_controls (route, "changed")
		-- An LV2 user preset of the changed values, loaded over another division. Not the VST3:
		-- Ardour 7.3 loads a VST3 preset holding its plug-in's lock, and JUCE's VST3 controller
		-- asks the host to re-read every value (restartComponent) from inside that load, so Ardour
		-- waits for ever on the lock it holds itself, with or without a GUI.
		if f.type == ARDOUR.PluginType.LV2 then
			local plugin = route:nth_plugin (1):to_insert ():plugin (0)
			local preset = plugin:save_preset ("velmora-check")
			assert (preset and preset.valid, f.track .. ": saving a preset failed")
			division:set_value (0, PBD.GroupControlDisposition.NoGroup)
			ARDOUR.LuaAPI.usleep (200000)
			assert (plugin:load_preset (preset), f.track .. ": loading the preset failed")
			ARDOUR.LuaAPI.usleep (200000)
			print_controls (route, "preset")
		end
	end
	assert (Session:save_state ("", false, false, false, false, false) == 0, "saving failed")
	print ("done create")
elseif step == "export" then
	assert (load_session (folder, name), "the saved session does not open")
	local export = Session:simple_export ()
	assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset") -- "WAV @ session-rate"
	export:set_folder (os.getenv ("VELMORA_EXPORT"))
	export:set_name ("mix")
	export:set_range (0, math.floor (2.5 * rate))
	assert (export:run_export (), "the export failed")
	print ("done export")
elseif step == "reload" then
	assert (load_session (folder, name), "the saved session does not open")
	for _, track in ipairs ({ "lv2", "vst3" }) do
		print_controls (Session:route_by_name (track), "reloaded")
	end
	print ("done reload")
else
	error ("unknown step " .. tostring (step))
end

close_session ()
