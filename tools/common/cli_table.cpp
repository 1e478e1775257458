/*
 * Turns one CliTool table into two strings, the --help text and a bash completion script. The
 * helpers append to one output string passed by reference, so text comes out in the order of the
 * calls. For the help, descriptions are split into lines and laid out under or beside their
 * synopsis. For the script, the nesting of the shell code follows the table from tool to command
 * to sub-command, and one body generator serves each depth with its own option list and indent.
 * Table entries go into the script unescaped, so names and choices have to be plain shell words.
 */
#include "cli_table.h"

#include <set>

namespace tool {

namespace {

// Keeps empty lines: "a\n\nb" gives "a", "", "b", and a trailing '\n' gives one more empty line.
// Empty text gives no lines, so put_entry then prints the synopsis alone.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // After the last line end is text.size(), so start lands one past it and the loop ends.
        start = end + 1;
    }
    return lines;
}

// One entry of a list: its synopsis lines, then its text below or beside them.
void put_entry(std::string& out, const std::vector<std::string>& synopsis, const std::string& text,
               size_t column) {
    const std::vector<std::string> body = lines_of(text);
    if (column == 0) {
        for (const std::string& line : synopsis)
            out += "  " + line + "\n";
        for (const std::string& line : body)
            out += line.empty() ? "\n" : "      " + line + "\n";
        // This blank line separates entries; cli_help_text adds its own after the list only when
        // column is not 0.
        out += "\n";
        return;
    }
    size_t row = 0;
    for (const std::string& line : synopsis) {
        std::string left = "  " + line;
        // At least one space must remain between the two. With column 23, a synopsis of 20
        // characters fits (2 + 20 + 1 = 23); one of 21 stands alone, and the same body line is
        // tried on the next row.
        if (row < body.size() && left.size() + 1 <= column)
            left += std::string(column - left.size(), ' ') + body[row++];
        out += left + "\n";
    }
    // Description lines left over once the synopsis runs out still start at the column.
    for (; row < body.size(); row++)
        out += std::string(column, ' ') + body[row] + "\n";
}

std::string option_synopsis(const CliOption& o) {
    return o.value.empty() ? o.name : o.name + " " + o.value;
}

// A word list for compgen, one word per option name.
std::string words(const std::vector<CliOption>& options) {
    std::set<std::string> seen;
    std::string out;
    for (const CliOption& o : options) {
        // The set only detects repeats; the words keep the order of the table.
        if (seen.insert(o.name).second)
            out += (out.empty() ? "" : " ") + o.name;
    }
    return out;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

// Makes the name of the shell function: "vastrel-pack" becomes "_vastrel_pack".
std::string function_name(const std::string& tool) {
    std::string name = "_";
    for (char c : tool)
        name += (c == '-') ? '_' : c;
    return name;
}

// The case arms that complete an option's value: choices, or nothing (file names) for the
// ones that take a file or a free value.
void put_value_arms(std::string& out, const std::vector<CliOption>& options,
                    const std::string& indent) {
    std::set<std::string> seen;
    for (const CliOption& o : options) {
        // A flag is skipped before its name is recorded. A repeated name gets one arm, from its
        // first entry, so in a merged list the command's own choices win over a sub-command's.
        if (o.value.empty() || !seen.insert(o.name).second)
            continue;
        out += indent + o.name + ")\n";
        if (!o.choices.empty())
            out +=
                indent + "    COMPREPLY=($(compgen -W \"" + join(o.choices) + "\" -- \"$cur\"))\n";
        else
            out += indent + "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        // Leaves the whole shell function, or the lists emitted after the case would overwrite
        // COMPREPLY.
        out += indent + "    return ;;\n";
    }
}

// Completion within one command: its options' values, its options, else file names.
void put_command_body(std::string& out, const std::vector<CliOption>& options,
                      const std::string& indent) {
    out += indent + "case \"$prev\" in\n";
    put_value_arms(out, options, indent + "    ");
    out += indent + "esac\n";
    out += indent + "if [[ $cur == -* ]]; then\n";
    out += indent + "    COMPREPLY=($(compgen -W \"" + words(options) + "\" -- \"$cur\"))\n";
    out += indent + "else\n";
    out += indent + "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    out += indent + "fi\n";
}

// The names of the options of `options` that take a value: the word after one is no command.
std::string valued(const std::vector<CliOption>& options) {
    // The '|' makes the result a single case pattern, such as "-o|--out"; repeats are harmless
    // there.
    std::string out;
    for (const CliOption& o : options) {
        if (!o.value.empty())
            out += (out.empty() ? "" : "|") + o.name;
    }
    return out;
}

}  // namespace

// Neither function below adds these by itself; they show up only if CliTool::options holds them.
std::vector<CliOption> cli_common_options() {
    return {
        {"--help", "", {}, "this text"},
        {"--version", "", {}, "the build's version, commit and hardware target"},
        {"--completion", "", {}, "the bash completion script of this tool"},
    };
}

std::string cli_help_text(const CliTool& tool) {
    std::string out = tool.usage + "\n";
    if (!tool.intro.empty())
        out += tool.intro + "\n";
    out += "\n";
    if (!tool.commands.empty()) {
        if (!tool.commands_heading.empty())
            out += tool.commands_heading + "\n";
        for (const CliCommand& c : tool.commands) {
            if (c.subcommands.empty()) {
                put_entry(out, c.synopsis, c.text, tool.column);
                continue;
            }
            // Sub-commands add their synopsis lines to the parent's entry, but the description
            // printed is the parent's text alone.
            std::vector<std::string> synopsis = c.synopsis;
            for (const CliCommand& s : c.subcommands)
                synopsis.insert(synopsis.end(), s.synopsis.begin(), s.synopsis.end());
            put_entry(out, synopsis, c.text, tool.column);
        }
        if (tool.column != 0)
            out += "\n";
    }
    if (!tool.options.empty()) {
        if (!tool.options_heading.empty())
            out += tool.options_heading + "\n";
        // Options always sit beside their help, at column 23 if the tool sets none: "--completion"
        // takes 14 characters with its indent and gets 9 spaces.
        for (const CliOption& o : tool.options)
            put_entry(out, {option_synopsis(o)}, o.help, tool.column ? tool.column : 23);
        out += "\n";
    }
    out += tool.notes;
    return out;
}

std::string cli_bash_completion(const CliTool& tool) {
    const std::string fn = function_name(tool.name);
    std::string out =
        "# bash completion for " + tool.name + " (generated by " + tool.name + " --completion)\n";
    out += fn + "() {\n";
    out += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    out += "    COMPREPLY=()\n";
    if (tool.commands.empty()) {
        put_command_body(out, tool.options, "    ");
        out += "}\n";
        // With -o filenames readline treats results as file names, adding a slash to directories
        // and quoting special characters.
        out += "complete -o filenames -F " + fn + " " + tool.name + "\n";
        return out;
    }
    std::vector<std::string> names;
    for (const CliCommand& c : tool.commands)
        names.push_back(c.name);
    // The command is the first word that is no option (the tool's own options take no value).
    out += "    local cmd=\"\" sub=\"\" i\n";
    // Stops before COMP_CWORD, so the word being typed is not taken for the command. The break
    // leaves i at the command's index, where the sub-command search picks up.
    out += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    out += "        case \"${COMP_WORDS[i]}\" in\n";
    out += "            -*) ;;\n";
    out += "            *) cmd=\"${COMP_WORDS[i]}\"; break ;;\n";
    out += "        esac\n";
    out += "    done\n";
    out += "    if [[ -z $cmd ]]; then\n";
    out += "        COMPREPLY=($(compgen -W \"" + join(names) + " " + words(tool.options) +
           "\" -- \"$cur\"))\n";
    out += "        return\n";
    out += "    fi\n";
    out += "    case \"$cmd\" in\n";
    for (const CliCommand& c : tool.commands) {
        out += "        " + c.name + ")\n";
        if (c.subcommands.empty()) {
            put_command_body(out, c.options, "            ");
            out += "            ;;\n";
            continue;
        }
        // The sub-command is the first word after the command that is no option or value.
        std::vector<std::string> subs;
        // The sub-command is not known yet while the script searches for it, so the options of all
        // of them count when deciding which words are values.
        std::vector<CliOption> all = c.options;
        for (const CliCommand& s : c.subcommands) {
            subs.push_back(s.name);
            all.insert(all.end(), s.options.begin(), s.options.end());
        }
        const std::string skip = valued(all);
        out += "            local j skip=0\n";
        out += "            for ((j = i + 1; j < COMP_CWORD; j++)); do\n";
        // Drops the word after a valued option: in "--out x list", --out sets skip, x is consumed
        // and list becomes sub.
        out += "                if ((skip)); then skip=0; continue; fi\n";
        out += "                case \"${COMP_WORDS[j]}\" in\n";
        // Has to precede the -* arm, since bash runs the first match and the value would then be
        // taken for the sub-command. Without valued options the pattern would be empty, a syntax
        // error.
        if (!skip.empty())
            out += "                    " + skip + ") skip=1 ;;\n";
        out += "                    -*) ;;\n";
        out += "                    *) sub=\"${COMP_WORDS[j]}\"; break ;;\n";
        out += "                esac\n";
        out += "            done\n";
        out += "            case \"$sub\" in\n";
        out += "                \"\")\n";
        out += "                    COMPREPLY=($(compgen -W \"" + join(subs) + "\" -- \"$cur\"))\n";
        out += "                    ;;\n";
        for (const CliCommand& s : c.subcommands) {
            out += "                " + s.name + ")\n";
            // The command's own options stay available after the sub-command and go first, which
            // gives them precedence in put_value_arms.
            std::vector<CliOption> options = c.options;
            options.insert(options.end(), s.options.begin(), s.options.end());
            put_command_body(out, options, "                    ");
            out += "                    ;;\n";
        }
        out += "            esac\n";
        out += "            ;;\n";
    }
    out += "    esac\n";
    out += "}\n";
    out += "complete -o filenames -F " + fn + " " + tool.name + "\n";
    return out;
}

}  // namespace tool
