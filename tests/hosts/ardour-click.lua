-- A Lua processor for Ardour, used by tests/hosts/ardour.sh: silence, with one full-scale sample
-- exactly one second into the session while the transport rolls (also while exporting).
ardour {
	["type"] = "dsp",
	name = "Velmora Check Click",
	category = "Utility",
	license = "MIT",
	author = "Velmora Delay tests",
	description = "Silence with one full-scale sample one second into the session."
}

function dsp_ioconfig () return { { audio_in = 1, audio_out = 1 } } end

function dsp_run (ins, outs, n_samples)
	ARDOUR.DSP.memset (outs[1], 0, n_samples)
	if not Session:transport_rolling () then return end
	local at = Session:nominal_sample_rate () - Session:transport_sample ()
	if at >= 0 and at < n_samples then outs[1]:array ()[at + 1] = 1.0 end
end
