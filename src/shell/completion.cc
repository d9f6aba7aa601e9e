#include "shell/completion.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace ork::shell {
namespace {

// What a script needs to know of one option.
struct OptionModel {
  std::vector<std::string> names;  // "--bucket", then "-b" when it has one
  bool takes_value = false;
  bool boolean = false;
  std::optional<PathKind> path;
  std::string help;
};

// What a script needs to know of one command: the words that may follow it.
struct CommandModel {
  std::string path;  // below the root: "" for the root, "entries sync"
  std::vector<std::pair<std::string, std::string>> children;  // name, one-line help
  std::vector<OptionModel> options;                           // own and inherited
  std::vector<std::optional<PathKind>> positionals;           // by position
};

std::optional<PathKind> OptionPath(std::span<const PathArgument> paths, const std::string& command,
                                   const std::string& option) {
  for (const PathArgument& p : paths) {
    if (p.command == command && p.option == option) return p.kind;
  }
  return std::nullopt;
}

std::vector<CommandModel> BuildModel(Command& root, std::span<const PathArgument> paths) {
  root.InitDefaultHelpCommand();
  std::vector<CommandModel> out;
  std::function<void(Command&, const std::string&)> walk = [&](Command& c,
                                                               const std::string& path) {
    CommandModel m;
    m.path = path;
    std::vector<Command*> children;
    for (const auto& child : c.commands()) children.push_back(child.get());
    std::sort(children.begin(), children.end(),
              [](Command* a, Command* b) { return a->Name() < b->Name(); });
    for (Command* child : children) m.children.emplace_back(child->Name(), child->short_help);
    auto options = c.LocalFlags();
    auto inherited = c.InheritedFlags();
    options.insert(options.end(), inherited.begin(), inherited.end());
    std::sort(options.begin(), options.end(),
              [](const Option* a, const Option* b) { return a->name() < b->name(); });
    for (const Option* o : options) {
      OptionModel om;
      om.names.push_back("--" + o->name());
      if (o->shorthand()) om.names.push_back(std::string("-") + o->shorthand());
      om.takes_value = o->NeedsValue();
      om.boolean = o->type() == OptionType::kBool;
      om.help = o->usage();
      if (om.takes_value) om.path = OptionPath(paths, path, o->name());
      m.options.push_back(std::move(om));
    }
    for (const PathArgument& p : paths) {
      if (p.command != path || !p.option.empty() || p.position < 0) continue;
      if (m.positionals.size() <= static_cast<size_t>(p.position)) {
        m.positionals.resize(static_cast<size_t>(p.position) + 1);
      }
      m.positionals[static_cast<size_t>(p.position)] = p.kind;
    }
    out.push_back(std::move(m));
    for (Command* child : children) {
      walk(*child, path.empty() ? child->Name() : path + " " + child->Name());
    }
  };
  walk(root, "");
  return out;
}

// Help texts become one line: scripts show them as descriptions.
std::string Flat(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// A word in single quotes for a POSIX shell or zsh.
std::string Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// A word in single quotes for fish, where a backslash escapes too.
std::string FishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// The option names of `m` that match `keep`, each name of an option.
std::vector<std::string> OptionNames(const CommandModel& m,
                                     const std::function<bool(const OptionModel&)>& keep) {
  std::vector<std::string> out;
  for (const OptionModel& o : m.options) {
    if (keep(o)) out.insert(out.end(), o.names.begin(), o.names.end());
  }
  return out;
}

std::vector<std::string> ChildNames(const CommandModel& m) {
  std::vector<std::string> out;
  for (const auto& [name, help] : m.children) out.push_back(name);
  return out;
}

std::vector<std::string> PositionalWords(const CommandModel& m) {
  std::vector<std::string> out;
  for (const auto& p : m.positionals) {
    out.push_back(!p ? "-" : *p == PathKind::kDirectory ? "dir" : "file");
  }
  return out;
}

bool IsFile(const OptionModel& o) { return o.path == PathKind::kFile; }
bool IsDirectory(const OptionModel& o) { return o.path == PathKind::kDirectory; }

// --- bash ------------------------------------------------------------------

std::string BashScript(const std::string& program, const std::vector<CommandModel>& model) {
  const std::string fn = "_" + program;
  std::string cases;
  for (const CommandModel& m : model) {
    cases += "  " + Quote(m.path) + ")\n";
    cases += "    cmds=" + Quote(Join(ChildNames(m))) + "\n";
    cases +=
        "    opts=" + Quote(Join(OptionNames(m, [](const OptionModel&) { return true; }))) + "\n";
    cases += "    vopts=" +
             Quote(Join(OptionNames(m, [](const OptionModel& o) { return o.takes_value; }))) + "\n";
    cases +=
        "    bools=" + Quote(Join(OptionNames(m, [](const OptionModel& o) { return o.boolean; }))) +
        "\n";
    cases += "    fopts=" + Quote(Join(OptionNames(m, IsFile))) + "\n";
    cases += "    dopts=" + Quote(Join(OptionNames(m, IsDirectory))) + "\n";
    cases += "    pargs=" + Quote(Join(PositionalWords(m))) + "\n";
    cases += "    ;;\n";
  }
  return "# bash completion for " + program + "                       -*- shell-script -*-\n" +
         "# Generated from the command tree by `" + program +
         " completion bash`; do not edit.\n\n"
         "# Sets what may follow the command path $1 (below the program's name):\n"
         "# sub-commands, options, options taking a value, boolean options, options\n"
         "# whose value is a file or a folder, and the kinds of the positional\n"
         "# arguments (file, dir or - for none).\n" +
         fn + "_spec() {\n" +
         "  cmds= opts= vopts= bools= fopts= dopts= pargs=\n"
         "  case $1 in\n" +
         cases +
         "  esac\n"
         "}\n\n"
         "# Local paths of kind $1 (-f or -d) starting with $2, each behind $3.\n" +
         fn + "_paths() {\n" +
         "  local IFS=$'\\n'\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  COMPREPLY=($(compgen \"$1\" -P \"$3\" -- \"$2\"))\n"
         "}\n\n" +
         fn + "() {\n" +
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev= cmdpath= w i skip=0 nargs=0\n"
         "  local cmds opts vopts bools fopts dopts pargs opt= word= prefix=\n"
         "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  COMPREPLY=()\n" +
         "  " + fn + "_spec ''\n" +
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    # \"--opt=value\" split at the \"=\": the value follows.\n"
         "    if [[ $w == = ]]; then skip=1; continue; fi\n"
         "    if ((skip)); then skip=0; continue; fi\n"
         "    case $w in\n"
         "      --) break ;;\n"
         "      -*)\n"
         "        # An option unknown here may belong further down: like the\n"
         "        # program, take it to have a value.\n"
         "        if [[ $w != *=* ]] && { [[ \" $vopts \" == *\" $w \"* ]] ||\n"
         "          { [[ \" $opts \" != *\" $w \"* ]] && [[ $w == --* || ${#w} -eq 2 ]]; }; }; "
         "then\n"
         "          skip=1\n"
         "        fi\n"
         "        ;;\n"
         "      *)\n"
         "        if ((nargs == 0)) && [[ \" $cmds \" == *\" $w \"* ]]; then\n"
         "          cmdpath=${cmdpath:+$cmdpath }$w\n" +
         "          " + fn + "_spec \"$cmdpath\"\n" +
         "        else\n"
         "          nargs=$((nargs + 1))\n"
         "        fi\n"
         "        ;;\n"
         "    esac\n"
         "  done\n\n"
         "  # The value of an option: after \"--opt=\" or \"--opt \".\n"
         "  if [[ $cur == = ]]; then\n"
         "    opt=$prev word=\n"
         "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
         "    opt=${COMP_WORDS[COMP_CWORD - 2]} word=$cur\n"
         "  elif [[ $cur == --*=* ]]; then\n"
         "    opt=${cur%%=*} word=${cur#*=}\n"
         "    [[ $COMP_WORDBREAKS == *=* ]] || prefix=$opt=\n"
         "  elif [[ \" $vopts \" == *\" $prev \"* ]]; then\n"
         "    opt=$prev word=$cur\n"
         "  fi\n"
         "  if [[ -n $opt ]]; then\n"
         "    if [[ \" $bools \" == *\" $opt \"* ]]; then\n"
         "      COMPREPLY=($(compgen -P \"$prefix\" -W 'true false' -- \"$word\"))\n"
         "    elif [[ \" $fopts \" == *\" $opt \"* ]]; then\n" +
         "      " + fn + "_paths -f \"$word\" \"$prefix\"\n" +
         "    elif [[ \" $dopts \" == *\" $opt \"* ]]; then\n" + "      " + fn +
         "_paths -d \"$word\" \"$prefix\"\n" +
         "    fi\n"
         "    return 0\n"
         "  fi\n\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "    return 0\n"
         "  fi\n"
         "  if [[ -n $cmds ]]; then\n"
         "    ((nargs == 0)) && COMPREPLY=($(compgen -W \"$cmds\" -- \"$cur\"))\n"
         "    return 0\n"
         "  fi\n"
         "  local -a kinds=($pargs)\n"
         "  case ${kinds[nargs]:-} in\n" +
         "    file) " + fn + "_paths -f \"$cur\" '' ;;\n" + "    dir) " + fn +
         "_paths -d \"$cur\" '' ;;\n" +
         "  esac\n"
         "  return 0\n"
         "}\n\n"
         "complete -F " +
         fn + " " + program + "\n";
}

// --- zsh -------------------------------------------------------------------

// "name:description" for _describe; a colon in the name is escaped.
std::string Described(const std::string& name, const std::string& help) {
  std::string out;
  for (char c : name) {
    if (c == ':') out.push_back('\\');
    out.push_back(c);
  }
  return Quote(out + ":" + Flat(help));
}

std::string ZshArray(const std::vector<std::string>& words, bool quote = true) {
  std::string out = "(";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(' ');
    out += quote ? Quote(words[i]) : words[i];
  }
  return out + ")";
}

std::string ZshScript(const std::string& program, const std::vector<CommandModel>& model) {
  const std::string fn = "_" + program;
  std::string cases;
  for (const CommandModel& m : model) {
    std::vector<std::string> cmds, opts;
    for (const auto& [name, help] : m.children) cmds.push_back(Described(name, help));
    for (const OptionModel& o : m.options) {
      for (const auto& n : o.names) opts.push_back(Described(n, o.help));
    }
    cases += "    (" + Quote(m.path) + ")\n";
    cases += "      cmds=" + ZshArray(cmds, false) + "\n";
    cases += "      cnames=" + ZshArray(ChildNames(m)) + "\n";
    cases += "      opts=" + ZshArray(opts, false) + "\n";
    cases +=
        "      onames=" + ZshArray(OptionNames(m, [](const OptionModel&) { return true; })) + "\n";
    cases += "      vopts=" +
             ZshArray(OptionNames(m, [](const OptionModel& o) { return o.takes_value; })) + "\n";
    cases +=
        "      bools=" + ZshArray(OptionNames(m, [](const OptionModel& o) { return o.boolean; })) +
        "\n";
    cases += "      fopts=" + ZshArray(OptionNames(m, IsFile)) + "\n";
    cases += "      dopts=" + ZshArray(OptionNames(m, IsDirectory)) + "\n";
    cases += "      pargs=" + ZshArray(PositionalWords(m)) + "\n";
    cases += "      ;;\n";
  }
  return "#compdef " + program + "\n" + "# zsh completion for " + program +
         ", generated from the command tree by `" + program +
         " completion zsh`; do not edit.\n\n"
         "# Sets what may follow the command path $1 (below the program's name).\n" +
         fn + "_spec() {\n" +
         "  cmds=() cnames=() opts=() onames=() vopts=() bools=() fopts=() dopts=() pargs=()\n"
         "  case $1 in\n" +
         cases +
         "  esac\n"
         "}\n\n" +
         fn + "() {\n" +
         "  local cmdpath= w cur=${words[CURRENT]} prev=${words[CURRENT-1]} opt= kind\n"
         "  local -a cmds cnames opts onames vopts bools fopts dopts pargs\n"
         "  integer i skip=0 nargs=0\n" +
         "  " + fn + "_spec ''\n" +
         "  for (( i = 2; i < CURRENT; i++ )); do\n"
         "    w=${words[i]}\n"
         "    if (( skip )); then skip=0; continue; fi\n"
         "    case $w in\n"
         "      (--) break ;;\n"
         "      (-*)\n"
         "        # An option unknown here may belong further down: like the\n"
         "        # program, take it to have a value.\n"
         "        if [[ $w != *=* ]] && { (( ${vopts[(Ie)$w]} )) ||\n"
         "          { (( ! ${onames[(Ie)$w]} )) && [[ $w == --* || ${#w} -eq 2 ]] } }; then\n"
         "          skip=1\n"
         "        fi\n"
         "        ;;\n"
         "      (*)\n"
         "        if (( nargs == 0 && ${cnames[(Ie)$w]} )); then\n"
         "          cmdpath=${cmdpath:+$cmdpath }$w\n" +
         "          " + fn + "_spec \"$cmdpath\"\n" +
         "        else\n"
         "          (( nargs++ ))\n"
         "        fi\n"
         "        ;;\n"
         "    esac\n"
         "  done\n\n"
         "  if [[ $cur == --*=* ]]; then\n"
         "    opt=${cur%%=*}\n"
         "    compset -P '*='\n"
         "  elif (( ${vopts[(Ie)$prev]} )); then\n"
         "    opt=$prev\n"
         "  fi\n"
         "  if [[ -n $opt ]]; then\n"
         "    if (( ${bools[(Ie)$opt]} )); then\n"
         "      compadd -- true false\n"
         "    elif (( ${fopts[(Ie)$opt]} )); then\n"
         "      _files\n"
         "    elif (( ${dopts[(Ie)$opt]} )); then\n"
         "      _files -/\n"
         "    fi\n"
         "    return\n"
         "  fi\n"
         "  if [[ $cur == -* ]]; then\n"
         "    _describe -t options 'option' opts\n"
         "    return\n"
         "  fi\n"
         "  if (( $#cnames )); then\n"
         "    (( nargs == 0 )) && _describe -t commands 'command' cmds\n"
         "    return\n"
         "  fi\n"
         "  kind=${pargs[nargs + 1]}\n"
         "  case $kind in\n"
         "    (file) _files ;;\n"
         "    (dir) _files -/ ;;\n"
         "  esac\n"
         "}\n\n"
         "if [ \"$funcstack[1]\" = \"" +
         fn + "\" ]; then\n" + "  " + fn + " \"$@\"\n" + "else\n" + "  compdef " + fn + " " +
         program + "\n" + "fi\n";
}

// --- fish ------------------------------------------------------------------

std::string FishList(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += " " + FishQuote(w);
  return out;
}

std::string FishScript(const std::string& program, const std::vector<CommandModel>& model) {
  const std::string fn = "__" + program;
  std::string cases;
  std::string rules;
  for (const CommandModel& m : model) {
    cases += "        case " + FishQuote(m.path) + "\n";
    cases += "            set " + fn + "_cmds" + FishList(ChildNames(m)) + "\n";
    cases += "            set " + fn + "_opts" +
             FishList(OptionNames(m, [](const OptionModel&) { return true; })) + "\n";
    cases += "            set " + fn + "_vopts" +
             FishList(OptionNames(m, [](const OptionModel& o) { return o.takes_value; })) + "\n";

    const std::string at = "-n \"" + fn + "_at " + FishQuote(m.path) + "\"";
    for (const auto& [name, help] : m.children) {
      rules += "complete -c " + program + " -n \"" + fn + "_arg " + FishQuote(m.path) + " 0\" -a " +
               FishQuote(name) + " -d " + FishQuote(Flat(help)) + "\n";
    }
    for (const OptionModel& o : m.options) {
      std::string rule = "complete -c " + program + " " + at + " -l " + o.names[0].substr(2);
      if (o.names.size() > 1) rule += " -s " + o.names[1].substr(1);
      if (o.path == PathKind::kFile) {
        rule += " -r -F";
      } else if (o.path == PathKind::kDirectory) {
        rule += " -x -a '(__fish_complete_directories (commandline -ct))'";
      } else if (o.takes_value) {
        rule += " -x";
      }
      rules += rule + " -d " + FishQuote(Flat(o.help)) + "\n";
      if (o.boolean) {
        const std::string& name = o.names[0];
        rules += "complete -c " + program + " -n \"" + fn + "_at " + FishQuote(m.path) +
                 "; and string match -q -- " + FishQuote(name + "=*") + " (commandline -ct)\" -a " +
                 FishQuote(name + "=true " + name + "=false") + "\n";
      }
    }
    for (size_t i = 0; i < m.positionals.size(); ++i) {
      if (!m.positionals[i]) continue;
      std::string cond = "-n \"" + fn + "_arg " + FishQuote(m.path) + " " + std::to_string(i) +
                         "; and not string match -q -- '-*' (commandline -ct)\"";
      rules += "complete -c " + program + " " + cond +
               (*m.positionals[i] == PathKind::kFile
                    ? " -F\n"
                    : " -a '(__fish_complete_directories (commandline -ct))'\n");
    }
  }
  return "# fish completion for " + program + ", generated from the command tree by `" + program +
         " completion fish`; do not edit.\n\n" +
         "# Sets what may follow the command path $p (below the program's name).\n"
         "function " +
         fn + "_spec --argument-names p\n" + "    set -g " + fn + "_cmds\n" + "    set -g " + fn +
         "_opts\n" + "    set -g " + fn + "_vopts\n" + "    switch \"$p\"\n" + cases +
         "    end\n"
         "end\n\n"
         "# The command path and the number of positional arguments before the cursor,\n"
         "# worked out once per command line (every rule's condition asks).\n"
         "function " +
         fn + "_state\n" + "    set -l line (commandline -opc)\n" +
         "    set -l key (string escape -- $line | string join ' ')\n" + "    if set -q " + fn +
         "_line; and test \"$" + fn + "_line\" = \"$key\"\n" + "        return\n" + "    end\n" +
         "    set -g " + fn + "_line \"$key\"\n" + "    set -g " + fn + "_path ''\n" +
         "    set -g " + fn + "_nargs 0\n" + "    " + fn + "_spec ''\n" +
         "    set -l skip 0\n"
         "    for w in $line[2..-1]\n"
         "        if test $skip -eq 1\n"
         "            set skip 0\n"
         "            continue\n"
         "        end\n"
         "        switch $w\n"
         "            case '--'\n"
         "                break\n"
         "            case '-*=*'\n"
         "            case '-*'\n"
         "                # An option unknown here may belong further down: like the\n"
         "                # program, take it to have a value.\n"
         "                if contains -- $w $" +
         fn + "_vopts\n" +
         "                    set skip 1\n"
         "                else if not contains -- $w $" +
         fn + "_opts; and string match -qr '^(--.+|-.)$' -- $w\n" +
         "                    set skip 1\n"
         "                end\n"
         "            case '*'\n"
         "                if test $" +
         fn + "_nargs -eq 0; and contains -- $w $" + fn + "_cmds\n" + "                    set " +
         fn + "_path (string trim -- \"$" + fn + "_path $w\")\n" + "                    " + fn +
         "_spec $" + fn + "_path\n" +
         "                else\n"
         "                    set " +
         fn + "_nargs (math $" + fn + "_nargs + 1)\n" +
         "                end\n"
         "        end\n"
         "    end\n"
         "end\n\n"
         "function " +
         fn + "_at --argument-names p\n" + "    " + fn + "_state\n" + "    test \"$" + fn +
         "_path\" = \"$p\"\n" +
         "end\n\n"
         "# At command path $p with $n positional arguments before the cursor.\n"
         "function " +
         fn + "_arg --argument-names p n\n" + "    " + fn + "_at $p; and test $" + fn +
         "_nargs -eq $n\n" + "end\n\n" + "complete -c " + program + " -f\n" + rules;
}

}  // namespace

std::string CompletionScript(Command& root, CompletionShell shell,
                             std::span<const PathArgument> paths) {
  auto model = BuildModel(root, paths);
  const std::string program = root.Name();
  switch (shell) {
    case CompletionShell::kBash:
      return BashScript(program, model);
    case CompletionShell::kZsh:
      return ZshScript(program, model);
    case CompletionShell::kFish:
      return FishScript(program, model);
  }
  return "";
}

}  // namespace ork::shell
