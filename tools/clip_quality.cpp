/*
 * Turns the clip command's quality options into reducer settings, and the results of a run into
 * text, JSON and an HTML report. Options are first bound to a struct, then resolved into channels
 * and into iterative or budget settings; malformed channels and masks stop there with a message.
 * After the run, the quality figures are measured in one step and reported in another, so a caller
 * can use them in between. Most fallible steps return false or an error and fill a message, and an
 * option left unset stays an empty optional until the settings are built.
 */
#include "tools/clip_quality.h"

#include <algorithm>
#include <cmath>

#include "tools/plots.h"
#include "tools/sweep.h"

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// These words go into the JSON as the stop field, so changing one changes the output format. The
// return after the switch is reached only for a value outside the four cases.
const char* Stop_Name(api::Stop_Reason reason) {
    switch (reason) {
        case api::Stop_Reason::Iterations: return "iterations";
        case api::Stop_Reason::Target_Met: return "target_met";
        case api::Stop_Reason::Evm_Limit: return "evm_limit";
        case api::Stop_Reason::No_Power: return "no_power";
    }
    return "iterations";
}

std::string Stop_Text(const api::Iterative_Result& r) {
    switch (r.stop) {
        case api::Stop_Reason::Iterations: return "after every iteration";
        case api::Stop_Reason::Target_Met:
            // Iterates count from 1, so a chosen value of 0 stands for the input itself: the
            // target was met before any clipping.
            return r.chosen == 0 ? "the input already meets the target PAPR" : "the target PAPR was met";
        case api::Stop_Reason::Evm_Limit: return "the next iterate went over the EVM limit";
        case api::Stop_Reason::No_Power: return "the input has no power";
    }
    return "";
}

// A target and how the output stands to it: met, or missed and by how much.
std::string Target_Text(const api::Iterative_Result& r, double target) {
    // The distance is output minus target, so the output's PAPR is rebuilt by adding the two. A
    // target of 8 with a distance of 0.35 gives "8.00 dB, MISSED: output 8.35 dB, 0.35 dB above
    // the target"; a met target with -0.01 gives "8.00 dB, met (output 7.99 dB)". Without a
    // verdict or a distance only the target is printed.
    std::string t = Fixed(target, 2) + " dB";
    if (!r.target_met || !r.target_distance_db) return t;
    const double distance = *r.target_distance_db;
    const std::string output = Fixed(target + distance, 2) + " dB";
    if (*r.target_met) return t + ", met (output " + output + ")";
    return t + ", MISSED: output " + output + ", " + Fixed(distance, 2) + " dB above the target";
}

}  // namespace

void Add_Quality_Options(CLI::App* c, Quality_Cli_Options* o) {
    c->add_option("--method", o->method,
                  "single: the clipping job's one pass; iterative: clip the envelope and mask the spectrum to the "
                  "channels, repeatedly")
        ->check(CLI::IsMember({"single", "iterative", "budget"}))
        ->capture_default_str();
    // Without allow_extra_args(false) a vector option would go on taking the words that follow it,
    // and could swallow a positional argument such as a file name. With it, each --channel takes
    // one value and is repeated for more.
    c->add_option("--channel", o->channels,
                  "A channel CENTRE:WIDTH in Hz (repeatable): where ACLR and flatness are measured, and what the "
                  "iterative and budget methods keep (default: the band edges); budget: CENTRE:WIDTH:EVM gives "
                  "the channel its own EVM budget in %")
        ->allow_extra_args(false);
    // Built only to read the API's defaults for the help text. default_str changes what the help
    // shows and stores nothing, so the optionals stay empty when the user leaves the option out,
    // and the settings builders can tell the two cases apart.
    const api::Iterative_Settings defaults;
    c->add_option("--clip-level", o->clip_level_db, "Iterative: clip level in dB over the input's RMS (-10 to 30)")
        ->default_str(Json::Number(defaults.clip_level_db).dump());
    c->add_option("--target-papr", o->target_papr_db,
                  "Iterative: search the clip level and iterates until the output's PAPR is within 0.02 dB at or "
                  "below this many dB (a miss is reported)");
    c->add_option("--max-evm", o->max_evm_percent,
                  "Iterative: keep the last iterate whose EVM is at most this many percent; budget: the EVM "
                  "budget of every channel without its own (default 3)");
    c->add_option("--max-aclr", o->max_aclr_dbc,
                  "Budget: the power in dBc that each adjacent channel (same width, at +-1 width) may carry "
                  "(-150 to 0; default: nothing outside the channels)");
    c->add_option("--mask", o->mask,
                  "Budget: a spectral mask OFFSET:DBC,... (at least two points, offsets in Hz from each "
                  "channel's centre, ascending; limits in dBc as a density over the channel's width, linear in "
                  "dB between points): lets power into the bins outside the channels from the first offset to "
                  "the last");
    c->add_flag("--true-peak", o->true_peak,
                "Budget: lower the peaks of the 4x interpolated waveform, what a converter plays");
    c->add_option("--iterations", o->iterations,
                  "Iterative: at most this many iterations (1 to 100); budget: transform pairs (default 8)")
        ->default_str(std::to_string(defaults.iterations));
    c->add_option("--report", o->report, "Write an HTML page with the settings, the figures and both plots");
}

bool Resolve_Channels(const Quality_Cli_Options& o, double band_lower, double band_upper,
                      std::vector<api::Channel>* channels, std::string* message) {
    // The list is cleared first and filled as the options are read, so after a false return it may
    // hold the channels before the bad one and should not be used.
    channels->clear();
    for (const std::string& given : o.channels) {
        // The budget method's CENTRE:WIDTH:EVM names the same channel.
        const bool with_budget = o.method == "budget" && std::count(given.begin(), given.end(), ':') == 2;
        // Cutting at the last colon drops the budget: "0:5e6:2" becomes "0:5e6".
        // Budget_Settings_For reads the same option again to get the third field, so both readings
        // have to agree on the form.
        const std::string text = with_budget ? given.substr(0, given.rfind(':')) : given;
        // Caught before parsing, so that a well-formed budget given with another method gets a
        // message naming the right method rather than one about the form.
        if (o.method != "budget" && std::count(given.begin(), given.end(), ':') == 2) {
            *message = "--channel \"" + given + "\": a channel's own EVM budget goes with --method budget";
            return false;
        }
        api::Channel ch;
        if (!Parse_Channel(text, &ch, message)) {
            *message = "--channel " + *message;
            return false;
        }
        channels->push_back(ch);
    }
    // The band edges count only when no --channel was given and upper lies above lower, so equal
    // edges such as 0 and 0 mean no band. Edges of 1e6 and 3e6 give a channel centred at 2e6 and
    // 2e6 wide.
    if (channels->empty() && band_upper > band_lower) {
        channels->push_back({(band_lower + band_upper) / 2, band_upper - band_lower});
    }
    // The single method may go on with an empty list, since it uses the channels for its figures
    // only; the other two need them to know what spectrum to keep.
    if (channels->empty() && o.method != "single") {
        *message = "the " + o.method +
                   " method needs the channels to keep: give --channel CENTRE:WIDTH or the band edges";
        return false;
    }
    return true;
}

namespace {

// CENTRE:WIDTH, or with the budget method CENTRE:WIDTH:EVM.
bool Parse_Budget_Channel(const std::string& text, api::Budget_Channel* channel, std::string* message) {
    const size_t last = text.rfind(':');
    // Two different colon positions mean a third field. In "0:5e6" the first and last colon are
    // the same, so there is no budget; in "0:5e6:2" they differ and the text after the last one is
    // the budget.
    const bool with_budget = last != std::string::npos && text.find(':') != last;
    api::Channel ch;
    if (!Parse_Channel(with_budget ? text.substr(0, last) : text, &ch, message)) {
        *message = "--channel \"" + text + "\" is not CENTRE:WIDTH[:EVM] (Hz, Hz, %) with a width above 0";
        return false;
    }
    channel->centre = ch.centre;
    channel->width = ch.width;
    // When there is no third field evm_percent is left untouched, which leaves the channel on the
    // default budget.
    if (with_budget) {
        double evm = 0.0;
        std::string ignored;
        api::Channel probe;
        // The budget read as a number through the same parser.
        if (!Parse_Channel("0:" + text.substr(last + 1), &probe, &ignored)) {
            *message = "--channel \"" + text + "\": the EVM budget must be a number of percent above 0";
            return false;
        }
        // The budget was put in the width's place, so "2" was parsed as "0:2" and comes back as a
        // width of 2. The parser's own message would speak of a channel, which is why it is
        // discarded for one about the budget.
        evm = probe.width;
        channel->evm_percent = evm;
    }
    return true;
}

}  // namespace

bool Budget_Settings_For(const Quality_Cli_Options& o, double band_lower, double band_upper, double sampling_freq,
                         api::Peak_Reducer_Settings* s, std::string* message) {
    // For the other methods this succeeds without touching the settings, so callers can call it
    // whatever the method is.
    if (o.method != "budget") return true;
    s->sampling_freq = sampling_freq;
    // Channels and mask are emptied before they are filled, so settings that are used twice do not
    // collect entries from the earlier call. A false return leaves them partly filled.
    s->channels.clear();
    for (const std::string& text : o.channels) {
        api::Budget_Channel ch;
        if (!Parse_Budget_Channel(text, &ch, message)) return false;
        s->channels.push_back(ch);
    }
    if (s->channels.empty() && band_upper > band_lower) {
        // Same fallback to the band edges as in Resolve_Channels, kept in step with it so the
        // reducer works on the channel that the figures are measured in. The nullopt leaves it
        // without a budget of its own.
        s->channels.push_back({(band_lower + band_upper) / 2, band_upper - band_lower, std::nullopt});
    }
    // The default budget is a plain number, so it is overwritten only when the option was given.
    // The ACLR allowance is an optional itself and is copied even when empty, which means no
    // allowance.
    if (o.max_evm_percent) s->max_evm_percent = *o.max_evm_percent;
    s->max_aclr_dbc = o.max_aclr_dbc;
    s->mask.clear();
    if (!o.mask.empty()) {
        // "5e6:-40,10e6:-50" splits at the comma into two points, and each of those at its colon
        // into an offset of 5e6 Hz with -40 dBc and one of 10e6 Hz with -50 dBc. One point that
        // does not have exactly two numbers rejects the whole mask.
        for (const std::string& point : Split(o.mask, ',')) {
            const std::vector<std::string> parts = Split(point, ':');
            api::Mask_Point p;
            if (parts.size() != 2 || !Parse_Number(parts[0], &p.offset) || !Parse_Number(parts[1], &p.dbc)) {
                *message = "--mask \"" + o.mask + "\": \"" + point + "\" is not OFFSET:DBC (Hz, dBc)";
                return false;
            }
            s->mask.push_back(p);
        }
    }
    s->true_peak = o.true_peak;
    // For this method --iterations limits transform pairs, not iterates; unset, the default of the
    // settings stays.
    if (o.iterations) s->max_transform_pairs = *o.iterations;
    return true;
}

// Looks at the options without regard to the method, so that budget fields given with another
// method are listed too and can be refused by the check that gets the list.
void Add_Budget_Fields(const Quality_Cli_Options& o, std::vector<std::string>* given) {
    if (o.max_aclr_dbc) given->push_back("max_aclr_dbc");
    if (!o.mask.empty()) given->push_back("mask");
    if (o.true_peak) given->push_back("true_peak");
    for (const std::string& text : o.channels) {
        if (std::count(text.begin(), text.end(), ':') == 2) {
            given->push_back("channel_evm_percent");
            // The field is named once however many channels carry a budget.
            break;
        }
    }
}

// Limits come from the settings and measured values from the result, except the ACLR allowance,
// which is taken from the result. Values that may be missing go through Json::Number with the
// optional itself, so their keys are written in either case and a reader can rely on them.
Json Budget_Json(const api::Peak_Reducer_Result& r, const api::Peak_Reducer_Settings& s) {
    std::vector<Json> channels;
    for (const api::Channel_Budget_Report& c : r.channels) {
        Json ch;
        ch.Real("centre_hz", c.channel.centre)
            .Real("width_hz", c.channel.width)
            .Real("evm_budget_percent", c.evm_budget_percent)
            .Real("evm_percent", c.evm_percent)
            .Add("aclr_lower_dbc", Json::Number(c.aclr_lower_dbc))
            .Add("aclr_upper_dbc", Json::Number(c.aclr_upper_dbc))
            .Add("mask_margin_db", Json::Number(c.mask_margin_db));
        channels.push_back(ch);
    }
    Json_Value mask = Json_Value::array();
    // Each mask point becomes a pair [offset, dBc], in the order the settings hold them.
    for (const api::Mask_Point& p : s.mask) mask.push_back(Json::Array(std::vector<double>{p.offset, p.dbc}));
    Json j;
    j.Real("default_evm_budget_percent", s.max_evm_percent)
        .Add("aclr_allowance_dbc", Json::Number(r.aclr_allowance_dbc))
        .Add("mask", mask)
        .Flag("true_peak", s.true_peak)
        .Integer("max_transform_pairs", s.max_transform_pairs)
        .Integer("transform_pairs", r.transform_pairs)
        .Integer("iterations", static_cast<long long>(r.papr_db.size()))
        .Real("input_papr_db", r.input_papr_db)
        .Real("output_papr_db", r.output_papr_db)
        .Add("input_true_papr_db", Json::Number(r.input_true_papr_db))
        .Add("output_true_papr_db", Json::Number(r.output_true_papr_db))
        .Add("papr_bound_db", Json::Number(r.papr_bound_db))
        .Add("bound_distance_db", Json::Number(r.bound_distance_db))
        .Add("channels", Json::Objects(channels));
    return j;
}

std::string Budget_Text(const api::Peak_Reducer_Result& r, const api::Peak_Reducer_Settings& s) {
    std::string text = "budget method: the lowest PAPR found within every channel's EVM budget";
    // The allowance is named first if there is one. The words "nothing outside the channels"
    // appear only when there is neither allowance nor mask; with a mask alone this adds nothing
    // and the next line names it.
    text += r.aclr_allowance_dbc ? " and an ACLR allowance of " + Fixed(*r.aclr_allowance_dbc, 1) + " dBc"
            : s.mask.empty()     ? ", nothing outside the channels"
                                 : "";
    if (!s.mask.empty()) text += " and a spectral mask";
    text += s.true_peak ? ", on the 4x interpolated peaks\n" : "\n";
    text += "  " + std::to_string(r.papr_db.size()) + " iterations, " + std::to_string(r.transform_pairs) +
            " transform pairs (at most " + std::to_string(s.max_transform_pairs) + ")\n";
    text += "  PAPR of the reducer's output " + Fixed(r.output_papr_db, 2) + " dB (input " + Fixed(r.input_papr_db, 2) +
            " dB)";
    if (r.output_true_papr_db && r.input_true_papr_db) {
        text += "; 4x interpolated " + Fixed(*r.output_true_papr_db, 2) + " dB (input " +
                Fixed(*r.input_true_papr_db, 2) + " dB)";
    }
    text += "\n";
    // The bound is a floor that no waveform within the budgets can go under, so the distance
    // limits how much a better solution could still gain. Both must be present for the sentence to
    // hold.
    if (r.papr_bound_db && r.bound_distance_db) {
        text += "  no waveform within the budgets has a PAPR below " + Fixed(*r.papr_bound_db, 2) +
                " dB: the output is at most " + Fixed(*r.bound_distance_db, 2) + " dB above the optimum\n";
    }
    for (const api::Channel_Budget_Report& c : r.channels) {
        text += "  channel " + Fixed(c.channel.centre / 1e6, 3) + " MHz, " + Fixed(c.channel.width / 1e6, 3) +
                " MHz wide: EVM " + Fixed(c.evm_percent, 2) + " % (budget " + Fixed(c.evm_budget_percent, 2) + " %)";
        // Either side may lack a figure, and a dash takes its place: "ACLR -45.2 / - dBc". With
        // neither side the whole part is left out.
        if (c.aclr_lower_dbc || c.aclr_upper_dbc) {
            text += ", ACLR " + (c.aclr_lower_dbc ? Fixed(*c.aclr_lower_dbc, 1) : std::string("-")) + " / " +
                    (c.aclr_upper_dbc ? Fixed(*c.aclr_upper_dbc, 1) : std::string("-")) + " dBc";
            if (r.aclr_allowance_dbc) text += " (allowance " + Fixed(*r.aclr_allowance_dbc, 1) + " dBc)";
        }
        // The margin is the level relative to the limit, so zero or less means met. The sign is
        // turned for the text: -1.5 prints as "met, 1.5 dB below its limit".
        if (c.mask_margin_db) {
            text += ", mask " + (*c.mask_margin_db <= 0.0 ? std::string("met, ") : std::string("MISSED, ")) +
                    Fixed(-*c.mask_margin_db, 1) + " dB below its limit at the closest";
        }
        text += "\n";
    }
    return text;
}

api::Iterative_Settings Iterative_Settings_For(const Quality_Cli_Options& o, const std::vector<api::Channel>& channels,
                                               double sampling_freq) {
    api::Iterative_Settings s;
    s.sampling_freq = sampling_freq;
    s.channels = channels;
    // Clip level and iterations are plain numbers with API defaults, so they are replaced only
    // when given. Target and EVM limit are optionals and are copied as they are, empty meaning
    // none.
    if (o.clip_level_db) s.clip_level_db = *o.clip_level_db;
    if (o.iterations) s.iterations = *o.iterations;
    s.target_papr_db = o.target_papr_db;
    s.max_evm_percent = o.max_evm_percent;
    return s;
}

Settings_Table Clip_Settings_Table(const Quality_Cli_Options& o, double clip_ratio, double sampling_freq,
                                   const std::vector<api::Channel>& channels, const api::Iterative_Result* iterative,
                                   const api::Iterative_Settings* iterative_settings) {
    Settings_Table t;
    t.push_back({"method", o.method == "iterative" ? "iterative clip and filter"
                           : o.method == "budget" ? "lowest PAPR within the EVM and ACLR budgets"
                                                  : "single pass"});
    // The rows follow the two pointers while the method's name above follows the options, so an
    // iterative run has to pass both its result and its settings to get its own rows.
    if (iterative != nullptr && iterative_settings != nullptr) {
        // The level shown is the one the run ended with. After a search of more than one pass it
        // can differ from the starting level, which is then given as well.
        t.push_back({"clip level", Fixed(iterative->clip_level_db, 2) + " dB over the RMS" +
                                       (iterative->search_passes > 1
                                            ? " (searched from " + Fixed(iterative_settings->clip_level_db, 2) +
                                                  " dB in " + std::to_string(iterative->search_passes) + " passes)"
                                            : std::string())});
        // Reads as, for example, "3 of 5 computed, at most 8": iterate 3 is the output, 5 were
        // computed and the settings allowed 8.
        t.push_back({"iterations", std::to_string(iterative->chosen) + " of " + std::to_string(iterative->iterations) +
                                       " computed, at most " + std::to_string(iterative_settings->iterations)});
        if (o.target_papr_db) t.push_back({"target PAPR", Target_Text(*iterative, *o.target_papr_db)});
        if (o.max_evm_percent) t.push_back({"EVM limit", Fixed(*o.max_evm_percent, 2) + " %"});
    } else if (o.method == "budget") {
        // A default-constructed settings object supplies the number when --max-evm is unset, so
        // the table follows the API's default instead of holding a copy of it.
        t.push_back({"default EVM budget", Fixed(o.max_evm_percent.value_or(api::Peak_Reducer_Settings{}.max_evm_percent), 2) + " %"});
        if (o.max_aclr_dbc) t.push_back({"ACLR allowance", Fixed(*o.max_aclr_dbc, 1) + " dBc"});
        if (!o.mask.empty()) t.push_back({"spectral mask", o.mask + " (Hz:dBc)"});
        if (o.true_peak) t.push_back({"peaks", "of the 4x interpolated waveform"});
    } else {
        t.push_back({"clip ratio", Fixed(clip_ratio, 2)});
    }
    if (sampling_freq > 0) t.push_back({"sampling frequency", Fixed(sampling_freq / 1e6, 3) + " MHz"});
    for (size_t c = 0; c < channels.size(); ++c) {
        t.push_back({"channel " + std::to_string(c + 1),
                     Fixed(channels[c].centre / 1e6, 3) + " MHz, " + Fixed(channels[c].width / 1e6, 3) + " MHz wide"});
    }
    return t;
}

// The PAPR and EVM arrays hold one entry per iterate, and entry k belongs to iterate k + 1. A
// chosen value of 3 therefore points at index 2, and 0 at the input, which has no entry.
Json Iterative_Json(const api::Iterative_Result& r, const api::Iterative_Settings& s) {
    Json j;
    j.Real("clip_level_db", r.clip_level_db)
        .Real("clip_amplitude", r.clip_amplitude)
        .Integer("search_passes", r.search_passes)
        .Integer("max_iterations", s.iterations)
        .Add("target_papr_db", Json::Number(s.target_papr_db))
        .Add("target_met", r.target_met ? Json_Value(*r.target_met) : Json_Value(nullptr))
        .Add("target_distance_db", Json::Number(r.target_distance_db))
        .Add("max_evm_percent", Json::Number(s.max_evm_percent))
        .Integer("iterations", r.iterations)
        .Integer("chosen", r.chosen)
        .Text("stop", Stop_Name(r.stop))
        .Add("papr_db", Json::Array(r.papr_db))
        .Add("evm_percent", Json::Array(r.evm_percent))
        .Add("worst_evm_percent", Json::Array(r.worst_evm_percent));
    // An array of arrays: the outer index is the iterate, the inner one the channel.
    Json_Value per_iterate = Json_Value::array();
    for (const std::vector<double>& c : r.channel_evm_percent) per_iterate.push_back(Json::Array(c));
    j.Add("channel_evm_percent", per_iterate);
    return j;
}

std::string Iterative_Text(const api::Iterative_Result& r, const api::Iterative_Settings& s) {
    std::string t = "iterative: clip level " + Fixed(r.clip_level_db, 2) + " dB over the RMS" +
                    (r.search_passes > 1 ? " (searched in " + std::to_string(r.search_passes) + " passes)" : "") + ", " +
                    std::to_string(r.iterations) + " iterations computed, output iterate " + std::to_string(r.chosen) +
                    " (" + Stop_Text(r) + ")\n";
    if (s.target_papr_db) t += "  target PAPR " + Target_Text(r, *s.target_papr_db) + "\n";
    for (size_t k = 0; k < r.papr_db.size(); ++k) {
        t += "  iterate " + std::to_string(k + 1) + ": PAPR " + Fixed(r.papr_db[k], 2) + " dB, EVM " +
             Fixed(r.evm_percent[k], 3) + " %";
        // With a single channel the breakdown would only repeat the overall figure, so it needs at
        // least two. The size check on k guards against a result with fewer channel rows than PAPR
        // entries.
        if (k < r.channel_evm_percent.size() && r.channel_evm_percent[k].size() > 1) {
            t += " (per channel";
            for (const double e : r.channel_evm_percent[k]) t += " " + Fixed(e, 3);
            t += ", worst " + Fixed(r.worst_evm_percent[k], 3) + " %)";
        }
        // The std::string around the newline is needed: the conditional yields a plain char
        // pointer, and two pointers cannot be added. When the input itself was chosen, no line
        // gets the mark.
        t += (static_cast<int32_t>(k + 1) == r.chosen ? "  <- output" : "") + std::string("\n");
    }
    return t;
}

Clip_Quality_Figures Measure_Clip_Quality(const Clip_Quality_Request& r) {
    Clip_Quality_Figures figures;
    // A length mismatch, such as an output at another rate or a real one, is not a failure of the
    // command: the figures are left out with a warning.
    if (r.out_i.size() != r.in_i.size()) {
        figures.warnings.push_back("no quality figures: the output is not a complex waveform as long as the input");
        return figures;
    }
    api::Quality_Options options;
    const bool fs_known = r.sampling_freq > 0.0;
    // Without a known rate the figures that need none are still given.
    options.sampling_freq = fs_known ? r.sampling_freq : 1.0;
    if (fs_known) options.channels = r.channels;
    options.threads = r.threads;
    options.pool = r.pool;
    options.exceeding_levels_db = r.exceeding_levels_db;
    if (!fs_known && !r.channels.empty()) {
        figures.warnings.push_back("no ACLR or flatness: the sampling frequency is unknown (give --fs)");
    }
    api::Quality q;
    // The input is given up only if the waveform offered is the very memory the spans view, by
    // address and length; otherwise the measurement would consume one waveform while the spans
    // describe another. After a spending run in_i and in_q must not be read again, and
    // Add_Measured_Quality does not read them.
    const bool spending = r.spent_input != nullptr && r.spent_input->i.data() == r.in_i.data() &&
                          r.spent_input->q.data() == r.in_q.data() && r.spent_input->size() == r.in_i.size();
    if (api::Error e = spending ? api::Measure_Quality_Spending_Input(&r.spent_input->i, &r.spent_input->q, r.out_i,
                                                                      r.out_q, options, &q)
                                : api::Measure_Quality(r.in_i, r.in_q, r.out_i, r.out_q, options, &q)) {
        // A bad setting is the user's to correct and is kept as an error that fails the command.
        // Anything else only costs the figures, so the clip still counts and a warning says why
        // they are missing.
        if (e.kind == api::Error_Kind::Bad_Setting) {
            figures.error = std::move(e);
        } else {
            figures.warnings.push_back("no quality figures: " + e.message);
        }
        return figures;
    }
    figures.quality = std::move(q);
    return figures;
}

api::Error Add_Clip_Quality(const Clip_Quality_Request& r, std::string* text, Json* json, api::Warnings* warnings) {
    return Add_Measured_Quality(r, Measure_Clip_Quality(r), text, json, warnings);
}

api::Error Add_Measured_Quality(const Clip_Quality_Request& r, const Clip_Quality_Figures& figures, std::string* text,
                                Json* json, api::Warnings* warnings) {
    // Warnings are handed over before the error is looked at, so they reach the caller even when
    // the command fails.
    warnings->insert(warnings->end(), figures.warnings.begin(), figures.warnings.end());
    if (figures.error) return figures.error;
    if (!figures.quality) return {};
    const api::Quality& q = *figures.quality;
    const bool fs_known = r.sampling_freq > 0.0;
    *text += Quality_Text(q);
    // Text and JSON get the figures before the report is written. If writing fails they are
    // already there, while the report's own line and field are added only after success.
    json->Object("quality", Quality_Json(q, false));
    if (r.report_path.empty()) return {};
    std::vector<Iteration_Row> rows;
    // Other methods have no iterates, and the page then gets an empty list of rows.
    if (r.iterative != nullptr) {
        for (size_t k = 0; k < r.iterative->papr_db.size(); ++k) {
            rows.push_back({static_cast<int>(k + 1), r.iterative->papr_db[k], r.iterative->evm_percent[k],
                            static_cast<int32_t>(k + 1) == r.iterative->chosen});
        }
    }
    const std::string page =
        Report_Html("Clipping report", r.settings, q, fs_known ? r.channels : std::vector<api::Channel>{}, rows);
    std::string error;
    if (!Write_Text_File(r.report_path, page, &error)) {
        return api::Make_Error(api::Error_Kind::File, "cannot write the report " + error);
    }
    *text += "report: " + r.report_path + "\n";
    json->Text("report", r.report_path);
    return {};
}

}  // namespace oskel_cli

namespace oskel_cli {

void Add_Output_Level_Options(CLI::App* c, Output_Level_Options* o) {
    c->add_flag("--keep-level", o->keep_level,
                "int16 output: write the values as they are, rounded (refused when one would not fit 16 bits); "
                "default: scale the peak to full scale less --backoff");
    // The backoff lowers the peak on an amplitude scale: 6 dB puts it at about half of full scale,
    // 0 dB at full scale.
    c->add_option("--backoff", o->backoff_db, "int16 output: dB below full scale for the peak (0 to 60)")
        ->capture_default_str();
}

api::Int16_Scaling Int16_Scaling_Of(const Output_Level_Options& o) {
    api::Int16_Scaling s;
    // The backoff is passed on in both cases, but by the meaning of the options it matters only
    // when the peak is scaled to full scale.
    s.level = o.keep_level ? api::Int16_Level::As_Given : api::Int16_Level::Full_Scale;
    s.backoff_db = o.backoff_db;
    return s;
}

std::string Written_Text(const api::Written_Waveform& w, bool figures) {
    std::string t = figures ? "figures measured on " + w.basis + "\n" : std::string();
    if (w.int16_gain) t += "int16 level: values scaled by " + Fixed(*w.int16_gain, 6) + " before rounding\n";
    // Shown where the format changes the values visibly at 4 decimals.
    if (w.quantisation_evm_percent && *w.quantisation_evm_percent >= 5e-5) {
        // The limit of 5e-5 is half of the last decimal printed: 0.00006 shows as 0.0001, while
        // 0.00004 would show as a meaningless 0.0000.
        t += "quantisation: " + Fixed(*w.quantisation_evm_percent, 4) + " % EVM against the values before writing\n";
    }
    return t;
}

// Unlike the text, the JSON gets the quantisation figure without a threshold, and the basis
// whether or not figures were reported.
void Add_Written_Json(const api::Written_Waveform& w, Json* j) {
    j->Text("measured_on", w.basis)
        .Add("int16_gain", Json::Number(w.int16_gain))
        .Add("quantisation_evm_percent", Json::Number(w.quantisation_evm_percent));
}

}  // namespace oskel_cli
