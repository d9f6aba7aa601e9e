/*
 * Runs a tree of commands: it finds the command that the arguments name, parses the options,
 * checks the arguments, calls the handler, and writes help and usage texts. Execute starts at the
 * root; Find walks down by command names, and ExecuteFound then parses what is left at the command
 * reached. Option lookups go the other way, from a command up through the persistent options of
 * its parents, and output goes to the nearest command upwards that has a writer. The help and
 * version options are added on first need, so InitDefaultFlags has to run before a command's
 * options are looked up or listed.
 */
#include "shell/command.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "util/printf.h"

namespace ork::shell {
namespace {

// Lets callers put their own blank lines between blocks of text, whatever line ends the blocks
// came with.
std::string TrimRight(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// Changes ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns pointers that the tree still owns. The children themselves keep the order in which they
// were added.
std::vector<Command*> SortedChildren(const std::vector<std::unique_ptr<Command>>& children) {
  std::vector<Command*> out;
  for (const auto& c : children) out.push_back(c.get());
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

// "[`a` `b`]", as Go prints a list of texts with %#q.
std::string QuoteList(const Args& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += " ";
    // A text containing a back quote cannot be enclosed in back quotes, so it goes through
    // QuoteText instead.
    out += args[i].find('`') == std::string::npos ? "`" + args[i] + "`" : QuoteText(args[i]);
  }
  return out + "]";
}

}  // namespace

// Counts the single-character insertions, deletions and replacements that turn one text into the
// other, ignoring ASCII case. Two rows of the table suffice: prev[j] is the distance from the
// characters of a handled so far to the first j of b. Swapped neighbours cost two, so "stauts" is
// 2 away from "status".
int LevenshteinDistance(std::string_view a, std::string_view b) {
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // Each finished row was swapped into prev. When a is empty the loop never ran and this is the
  // first row's last entry, the length of b.
  return prev[b.size()];
}

Command::Command(std::string use_text, std::string short_text, std::string long_text)
    : use(std::move(use_text)),
      short_help(std::move(short_text)),
      long_help(std::move(long_text)) {}

// Takes ownership. The returned reference stays valid when more children are added, since the
// vector moves the pointers and not the commands.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

// The name is the first word of the use text: "help [command]" gives "help".
std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

// Parents contribute only their names, the command its whole use text: "help [command]" below
// "ork" gives "ork help [command] [flags]".
std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  // Every command has at least its --help option.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// The match is exact and case matters; SuggestionsFor is what tolerates other spellings.
Command* Command::FindChild(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

// The nearest definition wins. A parent's non-persistent options are never considered, so they are
// unknown to its subcommands.
Option* Command::LookupFlag(std::string_view name) {
  if (Option* o = flags_.Lookup(name)) return o;
  if (Option* o = persistent_flags_.Lookup(name)) return o;
  for (Command* p = parent_; p; p = p->parent_) {
    if (Option* o = p->persistent_flags_.Lookup(name)) return o;
  }
  return nullptr;
}

Option* Command::LookupShortFlag(char c) {
  if (Option* o = flags_.LookupShort(c)) return o;
  if (Option* o = persistent_flags_.LookupShort(c)) return o;
  for (Command* p = parent_; p; p = p->parent_) {
    if (Option* o = p->persistent_flags_.LookupShort(c)) return o;
  }
  return nullptr;
}

// Includes the command's own persistent options. The pointers belong to the option sets.
std::vector<const Option*> Command::LocalFlags() {
  InitDefaultFlags();
  std::vector<const Option*> out;
  for (const auto& o : flags_.options()) out.push_back(o.get());
  for (const auto& o : persistent_flags_.options()) out.push_back(o.get());
  return out;
}

// Starting from the local names hides a parent's option of the same name, and the nearest parent
// wins among the rest, matching what LookupFlag would find.
std::vector<const Option*> Command::InheritedFlags() {
  std::set<std::string> seen;
  for (const Option* o : LocalFlags()) seen.insert(o->name());
  std::vector<const Option*> out;
  for (Command* p = parent_; p; p = p->parent_) {
    for (const auto& o : p->persistent_flags_.options()) {
      if (seen.insert(o->name()).second) out.push_back(o.get());
    }
  }
  return out;
}

// Used for messages and usage text. It differs from OutOrStdout only when no command up to the
// root has a writer.
std::shared_ptr<Writer> Command::OutOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return c->out_;
  }
  return StderrWriter();
}

std::shared_ptr<Writer> Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return c->out_;
  }
  return StdoutWriter();
}

void Command::Print(std::string_view text) const { (void)OutOrStderr()->Write(text); }

// The newline is joined to the text first, so that both go out in a single write.
void Command::Println(std::string_view text) const {
  std::string line(text);
  line.push_back('\n');
  (void)OutOrStderr()->Write(line);
}

void Command::Printf(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  std::string text = StringVPrintf(format, ap);
  va_end(ap);
  (void)OutOrStderr()->Write(text);
}

Error Command::Usage() {
  // A usage function set on a parent also serves its subcommands; it receives the command asked
  // about, not the one it was set on.
  for (Command* c = this; c; c = c->parent_) {
    if (c->usage_func_) return c->usage_func_(*this);
  }
  auto r = OutOrStderr()->Write(DefaultUsageText());
  return r ? Error() : r.error();
}

// Captures what Usage prints by making a buffer this command's own writer, which the upward search
// meets first. The old writer is put back even if it was null, so that output is inherited again.
std::string Command::UsageString() {
  auto saved = out_;
  auto buf = std::make_shared<StringWriter>();
  out_ = buf;
  (void)Usage();
  out_ = saved;
  return buf->str();
}

std::string Command::DefaultUsageText() {
  InitDefaultFlags();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  const bool subs = HasSubCommands();
  if (subs) out += "\n  " + CommandPath() + " [command]";
  if (subs) {
    out += "\n\nAvailable Commands:";
    size_t pad = 11;
    for (const auto& c : children_) pad = std::max(pad, c->Name().size());
    for (Command* c : SortedChildren(children_)) {
      std::string name = c->Name();
      // Pads with spaces and never cuts, because pad is at least the length of the longest child
      // name.
      name.resize(pad, ' ');
      out += "\n  " + name + " " + c->short_help;
    }
  }
  auto local = LocalFlags();
  // The trailing newlines are trimmed so that exactly one blank line separates this section from
  // the next.
  if (!local.empty()) out += "\n\nFlags:\n" + TrimRight(FormatOptionUsages(local));
  auto inherited = InheritedFlags();
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + TrimRight(FormatOptionUsages(inherited));
  if (subs) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

void Command::Help() {
  InitDefaultFlags();
  std::string text = TrimRight(long_help.empty() ? short_help : long_help);
  std::string out;
  if (!text.empty()) out = text + "\n\n";
  // Usage text would go to standard error by default; fetching it as a string lets the whole help
  // go out in one write to standard output.
  if (Runnable() || HasSubCommands()) out += UsageString();
  (void)OutOrStdout()->Write(out);
}

// Runs once per command. A command's own help option, or another use of -h, has to be defined
// before the first call to be taken into account.
void Command::InitDefaultFlags() {
  if (default_flags_done_) return;
  default_flags_done_ = true;
  if (!LookupFlag("help")) {
    // When -h already belongs to another option, here or inherited, the option gets no short form
    // and only --help works. The version option treats -v the same way.
    flags_.Bool("help", LookupShortFlag('h') ? 0 : 'h', &help_value_, false, "help for " + Name());
  }
  if (!version.empty() && !LookupFlag("version")) {
    flags_.Bool("version", LookupShortFlag('v') ? 0 : 'v', &version_value_, false,
                "version for " + Name());
  }
}

void Command::InitDefaultHelpCommand() {
  // The check for an existing "help" makes repeated calls harmless and lets a program supply its
  // own.
  if (!HasSubCommands() || FindChild("help")) return;
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + Name() +
          " help [path to command] for full details.");
  help->run = [](Command& c, const Args& args) -> Error {
    Command& root = c.Root();
    // The topic is looked up from the root, so the arguments are a full path of command names
    // without the program's name.
    auto found = root.Find(args);
    if (!found) {
      c.Printf("Unknown help topic %s\n", QuoteList(args).c_str());
      // An unknown topic prints the root's usage and counts as success unless that output fails.
      return root.Usage();
    }
    found->first->Help();
    return Error();
  };
  AddCommand(std::move(help));
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  std::string lower_typed;
  for (char c : typed) lower_typed.push_back(Lower(c));
  for (Command* c : SortedChildren(children_)) {
    std::string name = c->Name();
    std::string lower_name;
    for (char ch : name) lower_name.push_back(Lower(ch));
    // Either test is enough: "sta" is three edits from "status" but is its beginning, while
    // "stauts" is no beginning but only two edits away.
    if (LevenshteinDistance(typed, name) <= 2 || lower_name.rfind(lower_typed, 0) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

namespace {

// Index of the first positional argument of `args` for command `c`, skipping
// options and the values they take; npos when none comes before "--". An
// option unknown at this level (it may belong to a command further down) is
// taken to have a value, unless written with "=" or in a group of letters;
// `*guessed` tells that such a guess was made.
size_t FirstPositional(Command& c, const Args& args, bool* guessed) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return std::string::npos;
    if (s.size() > 2 && s[0] == '-' && s[1] == '-') {
      // The value is part of the same argument, so nothing after it needs skipping.
      if (s.find('=') != std::string::npos) continue;
      Option* o = c.LookupFlag(std::string_view(s).substr(2));
      if (!o) *guessed = true;
      if (!o || o->NeedsValue()) ++i;
      continue;
    }
    // A lone "-" fails this test and counts as positional, as it does in ParseFlags.
    if (s.size() > 1 && s[0] == '-') {
      for (size_t k = 1; k < s.size(); ++k) {
        Option* o = c.LookupShortFlag(s[k]);
        // An unknown letter ends the scan, since the rest of the group may be its value. Only a
        // letter standing alone is guessed to take the next argument.
        if (!o) {
          if (s.size() == 2) {
            *guessed = true;
            ++i;
          }
          break;
        }
        if (o->NeedsValue()) {
          // With a switch v and an option b that takes a value, "-vb x" reaches b at the end of
          // the group, so x is skipped as its value.
          if (k + 1 == s.size()) ++i;  // "-b value"
          break;                       // "-bvalue" or "-b=value"
        }
      }
      continue;
    }
    return i;
  }
  return std::string::npos;
}

}  // namespace

// Returns the deepest command named and the arguments without the command names. Options given
// before a name stay in the list and are parsed later by the command found, so it must know them
// itself or inherit them.
Result<std::pair<Command*, Args>> Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  bool guessed = false;
  for (;;) {
    // Has to come before the scan: otherwise --help would be unknown, and in "--help sub" the name
    // would be skipped as its value.
    c->InitDefaultFlags();
    size_t i = FirstPositional(*c, rest, &guessed);
    if (i == std::string::npos) break;
    Command* child = c->FindChild(rest[i]);
    if (!child) break;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    c = child;
  }
  // A command with subcommands and no argument check takes no positional arguments, so one left
  // over must be a mistyped name.
  if (c->HasSubCommands() && !c->args) {
    size_t i = FirstPositional(*c, rest, &guessed);
    if (i != std::string::npos) {
      // An unknown option may have swallowed the command's name: report it.
      if (guessed) {
        // In "--bogus sub x" the unknown option is guessed to take "sub", leaving x as the
        // supposed command. Parsing first reports the unknown flag instead.
        auto parsed = c->ParseFlags(rest);
        if (!parsed) return parsed.error();
      }
      std::string msg =
          "unknown command " + QuoteText(rest[i]) + " for " + QuoteText(c->CommandPath());
      auto suggestions = c->SuggestionsFor(rest[i]);
      if (!suggestions.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (const auto& s : suggestions) msg += "\t" + s + "\n";
      }
      return Error::New(msg);
    }
  }
  return std::make_pair(c, std::move(rest));
}

// Options and positional arguments may be mixed; the positional ones are returned in order.
// Parsing stops at the first error, and options set before it keep their new values.
Result<Args> Command::ParseFlags(const Args& args) {
  InitDefaultFlags();
  Args positionals;
  auto set = [](Option* o, std::string_view value) -> Error {
    if (Error err = o->Set(value)) {
      std::string flag_name = o->shorthand()
                                  ? std::string("-") + o->shorthand() + ", --" + o->name()
                                  : "--" + o->name();
      return Error::New("invalid argument " + QuoteText(value) + " for " + QuoteText(flag_name) +
                        " flag: " + err.Text());
    }
    return Error();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') {
      positionals.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the options
        positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           args.end());
        break;
      }
      std::string_view name = std::string_view(s).substr(2);
      // The name cannot be empty here, because a bare "--" was handled above.
      if (name[0] == '-' || name[0] == '=') return Error::New("bad flag syntax: " + s);
      auto eq = name.find('=');
      std::string_view key = name.substr(0, eq);
      Option* o = LookupFlag(key);
      if (!o) return Error::New("unknown flag: --" + std::string(key));
      std::string value;
      if (eq != std::string_view::npos) {
        // Only the first "=" separates, so a value may contain more of them, and "--key=" supplies
        // an empty value.
        value = std::string(name.substr(eq + 1));
      } else if (!o->NeedsValue()) {
        // A switch never takes the next argument: after "--flag false" the word false is
        // positional, and "--flag=false" is needed to pass it.
        value = "true";
      } else if (i + 1 < args.size()) {
        // The next argument is taken as it is, even when it starts with a dash.
        value = args[++i];
      } else {
        return Error::New("flag needs an argument: " + s);
      }
      if (Error err = set(o, value)) return err;
      continue;
    }
    std::string_view shorts = std::string_view(s).substr(1);
    while (!shorts.empty()) {
      char c = shorts[0];
      Option* o = LookupShortFlag(c);
      if (!o) {
        return Error::New(std::string("unknown shorthand flag: '") + c + "' in -" +
                          std::string(shorts));
      }
      std::string value;
      std::string_view next;
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = std::string(shorts.substr(2));
      } else if (!o->NeedsValue()) {
        value = "true";
        // Only a switch leaves letters for another round; in the other cases next stays empty and
        // the group ends.
        next = shorts.substr(1);
      } else if (shorts.size() > 1) {
        value = std::string(shorts.substr(1));
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Error::New(std::string("flag needs an argument: '") + c + "' in -" +
                          std::string(shorts));
      }
      if (Error err = set(o, value)) return err;
      shorts = next;
    }
  }
  return positionals;
}

Error Command::ValidateRequiredFlags() {
  auto all = LocalFlags();
  auto inherited = InheritedFlags();
  all.insert(all.end(), inherited.begin(), inherited.end());
  // Sorted so that the message does not depend on where or in what order the options were defined.
  std::sort(all.begin(), all.end(),
            [](const Option* a, const Option* b) { return a->name() < b->name(); });
  std::string missing;
  for (const Option* o : all) {
    // A default value does not satisfy a required option; it must have been set, so parsing has to
    // come before this check.
    if (o->required() && !o->changed()) {
      // Closes one quoted name and opens the next: a and b give "a", "b" once the message adds the
      // outer quotes.
      if (!missing.empty()) missing += "\", \"";
      missing += o->name();
    }
  }
  if (missing.empty()) return Error();
  return Error::New("required flag(s) \"" + missing + "\" not set");
}

Error Command::Execute(const Args& args) {
  Command& root = Root();
  // The help command must be in the tree before Find runs, or "help" would be an unknown command.
  root.InitDefaultHelpCommand();
  auto found = root.Find(args);
  if (!found) return found.error();
  return found->first->ExecuteFound(found->second);
}

Error Command::ExecuteFound(const Args& args) {
  auto parsed = ParseFlags(args);
  if (!parsed) return parsed.error();
  const Args& positionals = *parsed;
  // Help and version are answered before the argument and required-option checks, so they work on
  // an incomplete command line. A parsing error still comes first.
  if (help_value_) {
    Help();
    return Error();
  }
  if (!version.empty() && version_value_) {
    (void)OutOrStdout()->Write(Name() + " version " + version + "\n");
    return Error();
  }
  if (!Runnable()) {
    Help();
    return Error();
  }
  // Written with this-> because the parameter of the same name hides the member.
  if (this->args) {
    if (Error err = this->args(*this, positionals)) return err;
  }
  // Only the nearest hook runs, starting with the command's own; those further up are not called.
  // It runs before the required options are checked, so its effects remain even if that check
  // fails.
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistent_pre_run) {
      if (Error err = p->persistent_pre_run(*this, positionals)) return err;
      break;
    }
  }
  if (Error err = ValidateRequiredFlags()) return err;
  return run(*this, positionals);
}

}  // namespace ork::shell
