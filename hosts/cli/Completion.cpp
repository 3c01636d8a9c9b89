/*
 * Builds the bash completion script for dmfx as one string. The effect catalogue and the option
 * list are first turned into word lists and into the arms of three shell case statements, for
 * parameters, menus and presets. These are spliced into a fixed script whose main function works
 * out the effect and the option being typed, then asks those statements for candidates.
 */
#include "Docs.h"
#include "common/PortSymbol.h"

namespace dmfx {
namespace {

// A word for a bash single-quoted string.
std::string Quote(const std::string& text) {
    std::string out = "'";
    // A single-quoted bash string cannot hold a quote, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Join(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i ? separator : "") + words[i];
    return out;
}

}  // namespace

std::string BashCompletion(const std::vector<dm::EffectInfo>& effects) {
    std::vector<std::string> names, flags, valued;
    // The script lowercases the typed effect before looking it up, so a name must be lowercase to
    // match its arm, and free of blanks because compgen splits the list on them.
    for (const dm::EffectInfo& e : effects) names.push_back(e.name);
    for (const OptionDoc& o : Options()) {
        for (const char* flag : {o.shortName, o.longName}) {
            // A form the option lacks has to be an empty string, not null, as it is dereferenced
            // here.
            if (!*flag) continue;
            flags.push_back(flag);
            // Flags listed in valued keep the word after them from being taken for the effect.
            if (*o.argument) valued.push_back(flag);
        }
    }

    std::string parameters, menus, presets;
    for (const dm::EffectInfo& e : effects) {
        std::vector<std::string> symbols, labels;
        // Label and slug must stay in strict alternation, and neither may contain a newline: the
        // script prints them one per line and reads them back two lines at a time.
        for (size_t i = 0; i < e.presetCount; ++i) {
            labels.push_back(e.presets[i].label);
            labels.push_back(e.presets[i].slug);
        }
        if (e.parameters != nullptr) {
            for (size_t id = 0; id < e.parameters->Count(); ++id) {
                const ParameterRow& row = e.parameters->Row(id);
                const std::string symbol = dm::PortSymbol(row.name);
                symbols.push_back(symbol);
                // A parameter without a menu gets no arm in _dmfx_menu, so the lookup prints
                // nothing and no values are offered.
                if (row.menu == nullptr) continue;
                std::vector<std::string> values;
                for (size_t m = 0; m < row.menuCount; ++m) values.push_back(dm::PortSymbol(row.menu[m]));
                // The key joins effect and symbol with '/', as the case on "$1/$2" expects. The
                // script's for loop splits the values on blanks again, so none of them may contain
                // one.
                menus += "        " + Quote(std::string(e.name) + "/" + symbol) + ") echo " + Quote(Join(values, " ")) +
                         " ;;\n";
            }
        }
        parameters += "        " + Quote(e.name) + ") echo " + Quote(Join(symbols, " ")) + " ;;\n";
        // For an effect without presets printf still prints one empty line; the script's second
        // read then fails and the loop ends with nothing offered.
        presets += "        " + Quote(e.name) + ") printf '%s\\n' " + Quote(Join(labels, "\n")) + " ;;\n";
    }

    // The blanks around the valued list make the script match whole words, so "-o" is not found
    // inside "--output-dir". Escapes are resolved here first: \\n reaches the script as \n, while
    // \n ends a line of it. When COMPREPLY stays empty, -o default makes bash fall back to file
    // names, which is how input and output files complete.
    return "# bash completion for dmfx. Generated from the effect catalogue by dmfx_docs;\n"
           "# edit the catalogue, not this file.\n"
           "\n"
           "_dmfx_parameters() {\n    case \"$1\" in\n" + parameters + "    esac\n}\n\n"
           "_dmfx_menu() {\n    case \"$1/$2\" in\n" + menus + "    esac\n}\n\n"
           "# Each preset's label, then its short form.\n"
           "_dmfx_presets() {\n    case \"$1\" in\n" + presets + "    esac\n}\n\n"
           "_dmfx() {\n"
           "    local effects=" + Quote(Join(names, " ")) + "\n"
           "    local flags=" + Quote(Join(flags, " ")) + "\n"
           "    local valued=" + Quote(" " + Join(valued, " ") + " ") + "\n"
           "    local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
           "    (( cword > 0 )) && prev=${COMP_WORDS[cword-1]}\n"
           "    COMPREPLY=()\n"
           "\n"
           "    # The effect: the first word that is neither an option nor an option's value.\n"
           "    local effect= i word before\n"
           "    for (( i = 1; i < cword; i++ )); do\n"
           "        word=${COMP_WORDS[i]} before=${COMP_WORDS[i-1]}\n"
           "        [[ $word == -* || $word == = || $before == = ]] && continue\n"
           "        (( i > 1 )) && [[ $valued == *\" $before \"* ]] && continue\n"
           "        effect=${word,,}\n"
           "        break\n"
           "    done\n"
           "\n"
           "    # Bash splits \"--set scale=dor\" into scale, =, dor (when '=' breaks words):\n"
           "    # then only the text after '=' is replaced.\n"
           "    local option= name= value= lead=\n"
           "    if [[ $cur == = ]] && (( cword >= 2 )); then\n"
           "        option=${COMP_WORDS[cword-2]} name=$prev value=\n"
           "    elif [[ $prev == = ]] && (( cword >= 3 )); then\n"
           "        option=${COMP_WORDS[cword-3]} name=${COMP_WORDS[cword-2]} value=$cur\n"
           "    elif [[ $cur == *=* ]]; then\n"
           "        option=$prev name=${cur%%=*} value=${cur#*=} lead=\"$name=\"\n"
           "    fi\n"
           "    if [[ -n $option ]]; then\n"
           "        case $option in\n"
           "            -s|--set)\n"
           "                local menu v\n"
           "                menu=$(_dmfx_menu \"$effect\" \"$name\")\n"
           "                for v in $menu; do\n"
           "                    [[ $v == \"$value\"* ]] && COMPREPLY+=(\"$lead$v\")\n"
           "                done\n"
           "                return 0 ;;\n"
           "            --automate) return 0 ;;  # breakpoints or a file: the default completion\n"
           "        esac\n"
           "    fi\n"
           "\n"
           "    case $prev in\n"
           "        -s|--set|--automate)\n"
           "            local symbol\n"
           "            for symbol in $(_dmfx_parameters \"$effect\"); do\n"
           "                [[ $symbol == \"$cur\"* ]] && COMPREPLY+=(\"$symbol=\")\n"
           "            done\n"
           "            compopt -o nospace 2>/dev/null\n"
           "            return 0 ;;\n"
           "        -p|--preset)\n"
           "            # Labels as typed in any case; the short form when it alone matches.\n"
           "            local typed=${cur//\\\\/} label slug\n"
           "            typed=${typed#[\\\"\\']}\n"
           "            while IFS= read -r label && IFS= read -r slug; do\n"
           "                if [[ ${label,,} == \"${typed,,}\"* ]]; then\n"
           "                    COMPREPLY+=(\"$(printf '%q' \"$label\")\")\n"
           "                elif [[ $slug == \"${typed,,}\"* ]]; then\n"
           "                    COMPREPLY+=(\"$slug\")\n"
           "                fi\n"
           "            done < <(_dmfx_presets \"$effect\")\n"
           "            return 0 ;;\n"
           "        -o|--output-dir)\n"
           "            local IFS=$'\\n'\n"
           "            COMPREPLY=($(compgen -d -- \"$cur\"))\n"
           "            return 0 ;;\n"
           "    esac\n"
           "    [[ $valued == *\" $prev \"* ]] && return 0\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$flags\" -- \"$cur\"))\n"
           "    elif [[ -z $effect ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$effects\" -- \"$cur\"))\n"
           "    fi\n"
           "    return 0  # input and output files: the default completion\n"
           "}\n"
           "\n"
           "complete -o default -F _dmfx dmfx\n";
}

}  // namespace dmfx
