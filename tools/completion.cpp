// SPDX-License-Identifier: GPL-2.0-or-later
#include "completion.h"

#include <map>
#include <string>
#include <vector>

#include "settings_file.h"

namespace kel_tool {
namespace {

// What follows an option that takes a value, or a command's first
// argument: a set of words, file names ("@file") or nothing to offer
// ("@none").
std::string option_values(const std::string& path, const std::string& name) {
    if (name == "--format") return "kel mode2 pronto";
    if (name == "--tc") return "dot colon";
    if (name == "--rate") return "50 60";
    if (name == "--mode") return "1 2";
    if (name == "--com") return "1 2 3 4 5 6 7 8";
    if (name == "--channel") return path == "kel ir send" ? "0 1 2 3" : "1 2 3";
    if (name == "--player" || name == "--recorder") return "1 2 3";
    if (name == "-o" || name == "--output" || name == "--settings" || name == "--remote" || name == "--wav")
        return "@file";
    return "@none";
}

std::string first_argument(const std::string& path, const std::string& name) {
    if (path == "kel settings set") {
        std::string names;
        for (const char* n : kSettingsNames) names += std::string(names.empty() ? "" : " ") + n;
        return names;
    }
    if (path == "kel deck cmd") return "play stop pause rew ff rec";
    if (name == "FILE" || name == "LIST") return "@file";
    return "@none";
}

std::string quoted(const std::string& key) { return "[\"" + key + "\"]"; }

struct Tables {
    std::map<std::string, std::string> commands, options, values, arguments;
};

void walk(const CLI::App& app, const std::string& path, Tables& t) {
    std::string subs;
    for (const CLI::App* sub : app.get_subcommands({})) {
        subs += (subs.empty() ? "" : " ") + sub->get_name();
        walk(*sub, path + " " + sub->get_name(), t);
    }
    if (!subs.empty()) t.commands[path] = subs;
    std::string names;
    bool first_positional = true;
    for (const CLI::Option* o : app.get_options()) {
        if (o->get_positional()) {
            if (first_positional) t.arguments[path] = first_argument(path, o->get_name());
            first_positional = false;
            continue;
        }
        if (o->get_group().empty()) continue;  // hidden
        std::vector<std::string> all;
        for (const auto& s : o->get_snames()) all.push_back("-" + s);
        for (const auto& l : o->get_lnames()) all.push_back("--" + l);
        for (const auto& n : all) {
            names += (names.empty() ? "" : " ") + n;
            // Flags and --sim (whose options follow '=') take no next word.
            if (o->get_expected_max() > 0 && n != "--sim") t.values[path + " " + n] = option_values(path, n);
        }
    }
    t.options[path] = names;
}

std::string table(const char* name, const std::map<std::string, std::string>& m) {
    std::string out = "    local -A " + std::string(name) + "=(";
    for (const auto& [k, v] : m) out += "\n        " + quoted(k) + "=\"" + v + "\"";
    return out + "\n    )\n";
}

}  // namespace

std::string bash_completion(const CLI::App& app) {
    Tables t;
    walk(app, "kel", t);
    return "# bash completion of kel, made by kel --bash-completion from its own commands.\n"
           "_kel() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n" +
           table("commands", t.commands) + table("options", t.options) + table("values", t.values) +
           table("arguments", t.arguments) +
           R"(    # The command path so far, and the words given to it; an option's
    # value is neither.
    local path=kel given=0 i w skip=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if ((skip)); then skip=0; continue; fi
        if [[ $w == -* ]]; then
            [[ -n ${values["$path $w"]+x} || -n ${values["kel $w"]+x} ]] && skip=1
            continue
        fi
        if [[ -n ${commands["$path"]+x} && " ${commands["$path"]} " == *" $w "* ]]; then
            path="$path $w"
            given=0
        else
            given=$((given + 1))
        fi
    done
    local offer
    if [[ $prev == -* && ( -n ${values["$path $prev"]+x} || -n ${values["kel $prev"]+x} ) ]]; then
        offer=${values["$path $prev"]-${values["kel $prev"]}}
    elif [[ $cur == -* ]]; then
        offer="${options["$path"]} ${options[kel]}"
    elif [[ -n ${commands["$path"]+x} ]]; then
        offer=${commands["$path"]}
    elif ((given == 0)); then
        offer=${arguments["$path"]-@file}
    else
        [[ ${arguments["$path"]-@file} == @file ]] && offer=@file || offer=@none
    fi
    case $offer in
        @file) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
        @none) COMPREPLY=() ;;
        *) COMPREPLY=($(compgen -W "$offer" -- "$cur")) ;;
    esac
}
complete -F _kel kel
)";
}

}  // namespace kel_tool
