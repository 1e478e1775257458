/*
 * Turns the command line into an Options value, or into a one-line reason for refusing it.
 * parse_options walks the arguments once from left to right, hands numbers to the small parsers
 * above it and stops at the first error, so a caller gets either a full result or none. The number
 * parsers write their output only on success. The help text is built from the table behind
 * sim_cli(), while parsing is the if chain here, so a new option needs an entry in both.
 */
#include "sim_options.h"

#include "sim_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sim {
namespace {

// Accepts what strtod reads, such as 2.5 or 1e3, as long as the result is above 0 and at most 1e7.
bool parse_seconds(const std::string& text, double& out) {
    if (text.empty())
        return false;
    // strtod reports a range error through errno but does not clear it on success, so a value left
    // by an earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // *end is the first character strtod did not read: 's' for "5s", or the first character when
    // there is no number. isfinite is needed for nan, which passes both range comparisons.
    if (errno || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 1e7)
        return false;
    out = v;
    return true;
}

// Both limits are inclusive. The --battery error text in parse_options repeats them as 2500..4400,
// so change them together.
constexpr int kBatteryMinMv = 2500;
constexpr int kBatteryMaxMv = 4400;

bool parse_millivolts(const std::string& text, int& out) {
    // Five digits keep v at or below 99999, so the int cannot overflow before the range check. A
    // leading zero still fits: 03700 gives 3700.
    if (text.empty() || text.size() > 5)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < kBatteryMinMv || v > kBatteryMaxMv)
        return false;
    out = v;
    return true;
}

// Decimal digits only, so a sign or a space is refused. max must be at least 9, or max minus a
// digit could wrap around.
bool parse_count(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        // Tests before multiplying, so v never passes max or wraps. With max 4294967295 and v
        // 429496729, the digit 5 gives (max - 5) / 10 = 429496729 and passes, while 6 gives
        // 429496728 and is refused.
        if (c < '0' || c > '9' || v > (max - (c - '0')) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// "KIND:N" with KIND one of `kinds`; the index of the kind, or -1.
template <size_t K>
int parse_kind_count(const std::string& text, const char* const (&kinds)[K], uint64_t max,
                     uint64_t& count) {
    // Splits at the first colon; a second one lands in the count and is refused there as a
    // non-digit.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !parse_count(text.substr(colon + 1), max, count))
        return -1;
    // The whole text before the colon must equal the name: "flash" does not match "flash-ops".
    for (size_t k = 0; k < K; ++k)
        if (text.compare(0, colon, kinds[k]) == 0)
            return static_cast<int>(k);
    return -1;
}

}  // namespace

const char* usage() {
    // Static, so the pointer returned stays valid after the call; the text is built on the first
    // call.
    static const std::string text = tool::cli_help_text(sim_cli());
    return text.c_str();
}

// When an option is repeated the later value replaces the earlier one, except for --fail, which
// adds an entry each time.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like and moves i past it, so "--run-for -5"
        // fails on its number and not as an unknown option. An empty argument counts as missing.
        // arg still refers to the option's own name after the step.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // These three return at once: later arguments are not looked at and --card is not
        // required. An error in an earlier argument still comes first.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        } else if (arg == "--version") {
            options.version = true;
            return options;
        } else if (arg == "--completion") {
            options.completion = true;
            return options;
        } else if (arg == "--card") {
            if (!value(options.card))
                return std::nullopt;
        } else if (arg == "--flash") {
            if (!value(options.flash))
                return std::nullopt;
        } else if (arg == "--nvm") {
            if (!value(options.nvm))
                return std::nullopt;
        } else if (arg == "--otp") {
            if (!value(options.otp))
                return std::nullopt;
        } else if (arg == "--speed") {
            if (!value(v))
                return std::nullopt;
            if (v == "max") {
                options.virtual_time = true;
            } else if (v == "1") {
                options.virtual_time = false;
            } else {
                error = "--speed takes 1 or max, not '" + v + "'";
                return std::nullopt;
            }
        } else if (arg == "--timeout") {
            if (!value(v))
                return std::nullopt;
            double seconds;
            if (!parse_seconds(v, seconds)) {
                error = "--timeout takes a positive number of seconds, not '" + v + "'";
                return std::nullopt;
            }
            options.timeout_s = seconds;
        } else if (arg == "--run-for") {
            if (!value(v))
                return std::nullopt;
            double seconds;
            if (!parse_seconds(v, seconds)) {
                error = "--run-for takes a positive number of seconds, not '" + v + "'";
                return std::nullopt;
            }
            options.run_for_s = seconds;
        } else if (arg == "--battery") {
            if (!value(v))
                return std::nullopt;
            int millivolts;
            // Emptying the optional is what removes the default of 3700 mV.
            if (v == "none") {
                options.battery_mv.reset();
            } else if (parse_millivolts(v, millivolts)) {
                options.battery_mv = millivolts;
            } else {
                error = "--battery takes millivolts (2500..4400) or none, not '" + v + "'";
                return std::nullopt;
            }
        } else if (arg == "--usb-pd") {
            if (!value(options.usb_pd))
                return std::nullopt;
        } else if (arg == "--coproc") {
            if (!value(v))
                return std::nullopt;
            // The size checks send a bare "model:" or "pty:" to the error branch. 6 and 4 are the
            // lengths of those prefixes, so "model:out" leaves "out".
            if (v == "model") {
                options.coproc = Options::Coproc::Model;
            } else if (v.starts_with("model:") && v.size() > 6) {
                options.coproc = Options::Coproc::Model;
                options.coproc_model_dir = v.substr(6);
            } else if (v.starts_with("pty:") && v.size() > 4) {
                options.coproc = Options::Coproc::Pty;
                options.coproc_pty_path = v.substr(4);
            } else if (v == "none") {
                options.coproc = Options::Coproc::None;
            } else {
                error = "--coproc takes model, model:DIR, pty:PATH or none, not '" + v + "'";
                return std::nullopt;
            }
        } else if (arg == "--frames") {
            if (!value(options.frames_dir))
                return std::nullopt;
        } else if (arg == "--report") {
            if (!value(options.report))
                return std::nullopt;
        } else if (arg == "--record") {
            if (!value(options.record_gif))
                return std::nullopt;
            if (!options.record_gif.ends_with(".gif")) {
                error = "--record takes a file name ending in .gif, not '" + options.record_gif + "'";
                return std::nullopt;
            }
        } else if (arg == "--live") {
            options.live = true;
        } else if (arg == "--window") {
            options.window = true;
        } else if (arg == "--cut-after") {
            if (!value(v))
                return std::nullopt;
            // The order must match PowerCut::After, because the index found is cast to that enum
            // below.
            static const char* const kinds[] = {"card-writes", "card-reads", "flash-ops"};
            uint64_t count = 0;
            // UINT64_MAX itself is refused; the largest count is one less. Index 2 is flash-ops,
            // the one kind that may have a count of 0.
            const int kind = parse_kind_count(v, kinds, UINT64_MAX - 1, count);
            // A card without power from the start is no cut: it is a card that does not answer.
            if (kind < 0 || (kind != 2 && count == 0)) {
                error =
                    "--cut-after takes card-writes:N, card-reads:N (N >= 1) or flash-ops:N, "
                    "not '" +
                    v + "'";
                return std::nullopt;
            }
            options.cut_after =
                Options::PowerCut{static_cast<Options::PowerCut::After>(kind), count};
        } else if (arg == "--fail") {
            if (!value(v))
                return std::nullopt;
            // Same order as Failure::What, for the same kind of cast.
            static const char* const kinds[] = {"card-read", "card-write", "flash-program"};
            uint64_t at = 0;
            // The limit of UINT32_MAX makes the narrowing to uint32_t below lossless. Block or
            // page 0 is allowed.
            const int kind = parse_kind_count(v, kinds, UINT32_MAX, at);
            if (kind < 0) {
                error =
                    "--fail takes card-read:BLOCK, card-write:BLOCK or flash-program:PAGE, "
                    "not '" +
                    v + "'";
                return std::nullopt;
            }
            options.failures.push_back(
                {static_cast<Options::Failure::What>(kind), static_cast<uint32_t>(at)});
        } else if (arg == "--no-color") {
            options.color = false;
        } else if (arg == "--stats") {
            options.stats = true;
        } else {
            error = "unknown option '" + arg + "' (see --help)";
            return std::nullopt;
        }
    }
    // Checked after the loop so that --card may stand anywhere. Since empty values are refused
    // above, an empty string here means the option was not given.
    if (options.card.empty()) {
        error = "--card PATH is required (see --help)";
        return std::nullopt;
    }
    return options;
}

}  // namespace sim
