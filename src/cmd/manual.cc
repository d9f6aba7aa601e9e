/*
 * Builds one man page per command by walking the command tree from its root, and joins what the
 * framework prints for a command with the static texts kept here. ManPages drives the walk: for
 * each command it derives the path below the root, picks the examples and extra sections for that
 * path, and hands them to shell::ManPage. An example passes through TreeKnows first, which splits
 * its shell line with Words and resolves it against the live tree, so an example that no longer
 * fits the tree disappears without an error. The tables are constant; the tree is the one shared
 * object, and InitDefaultFlags is called on its commands along the way.
 */
#include "cmd/manual.h"

#include <algorithm>
#include <functional>

namespace ork::cmd {
namespace {

using shell::ManExample;
using shell::ManItem;
using shell::ManSection;

// Examples for the pages: shown on the page of `command` ("" is ork(1)),
// and on ork(1) too when `overview`. An example whose command or options the
// tree does not have is left out.
struct Example {
  // Compared verbatim with the path PathBelowRoot returns, so it is written without the program's
  // name and with single spaces, as "entries sync".
  const char* command;
  bool overview;
  const char* text;
  // A whole shell line: it may hold a variable assignment, a pipe or a substitution around the
  // program's call, since TreeKnows looks for the program's name among the words.
  const char* command_line;
};

// Table order is page order. On ork(1) the entries marked for the overview follow one another, so
// a text such as "Or log in once" relies on the entry before it.
constexpr Example kExamples[] = {
    {"entries verify", true,
     "In CI, give the key in ORK_APIKEY: every command uses it, with no login and no credential "
     "store:",
     "ORK_APIKEY=\"$SERVICE_KEY\" ork entries verify ./site"},
    {"auth login", true,
     "Or log in once, the key read from standard input and kept in the system's credential "
     "store (on a runner without a Secret Service, ORK_KEYRING_PASSPHRASE unlocks the files "
     "under ~/.ork/):",
     "printf '%s\\n' \"$SERVICE_KEY\" | ork auth login --with-token"},
    {"auth login", false,
     "At a terminal, the key is asked for and not shown:", "ork auth login --with-token"},
    {"config set environment", true, "Choose the environment to work in:",
     "ork config set environment ENVIRONMENT_ID --project PROJECT_ID"},
    {"config set bucket", true, "Choose the bucket to work in:", "ork config set bucket BUCKET_ID"},
    {"entries sync", true,
     "Mirror a folder into the bucket, deleting entries it no longer has, then freeze a "
     "release and badge it:",
     "ork entries sync ./site --delete --release --badge live"},
    {"entries sync", false,
     "Show what a sync would do, changing nothing:", "ork entries sync ./site --delete --dryrun"},
    {"entries sync", false,
     "Leave source maps out, at any depth:", "ork entries sync ./site --exclude '**/*.map'"},
    {"entries sync", false,
     "Publish what a site needs from hidden names, while .git and .env stay out:",
     "ork entries sync ./site --include '.well-known/**' --include .htaccess"},
    {"entries sync", false, "Leave macOS icon files (Icon followed by a carriage return) out:",
     "ork entries sync ./site --exclude '**/Icon?'"},
    {"entries verify", true,
     "Check that the bucket holds what the folder holds:", "ork entries verify ./site"},
    {"entries pull", true,
     "Fetch a release into a folder:", "ork entries pull ./deploy --from-release RELEASE_ID"},
    {"entries copy", false, "Upload one file as an entry with labels:",
     "ork entries copy ./build/app.tar.gz releases/app.tar.gz --labels nightly,linux"},
    {"entries download", true, "Download an entry, resuming a partial file:",
     "ork entries download releases/app.tar.gz -o app.tar.gz --continue"},
    {"entries download", false,
     "Write an entry to standard output:", "ork entries download notes/readme.txt -o -"},
    {"entries list", false, "List the bucket's entries as JSON:", "ork entries list --json"},
    {"releases create", false, "Freeze the bucket's current entries as a release:",
     "ork releases create --notes \"Nightly build\" --badge nightly"},
    {"releases list", true, "List the releases as JSON:", "ork releases list --json"},
    {"releases promote", true, "Promote a release to another bucket and wait for it:",
     "ork releases promote RELEASE_ID --target_bucket LIVE_BUCKET_ID"},
    {"releases promotions status", false,
     "Follow a promotion:", "ork releases promotions status PROMOTION_ID"},
    {"badges add", false,
     "Point the badge \"live\" at a release:", "ork badges add live RELEASE_ID"},
    {"buckets create", false,
     "Create a bucket:", "ork buckets create PROJECT_ID staging --description \"Staging site\""},
    {"buckets permissions set", false, "Let content reach a bucket only by promotion:",
     "ork buckets permissions set BUCKET_ID --promote_only"},
    {"completion bash", false,
     "Load completions into the running bash:", "source <(ork completion bash)"},
};

// The variables the program reads.
const ManItem kEnvironment[] = {
    {"ORK_HOST",
     "The service's API host, host[:port]. A host containing \"-local\" is spoken to over plain "
     "HTTP (local development servers)."},
    {"ORK_APIKEY", "The API key, used instead of the saved one (as --apikey)."},
    {"ORK_PROJECT", "The project when no option gives one; before the configuration file."},
    {"ORK_ENVIRONMENT", "The environment when no option gives one; before the configuration file."},
    {"ORK_BUCKET", "The bucket when no option gives one; before the configuration file."},
    {"ORK_KEYRING_BACKEND",
     "secret-service or file: where the API key is kept, instead of the Secret Service when one "
     "runs and the files under ~/.ork/ otherwise."},
    {"ORK_KEYRING_PASSPHRASE",
     "The passphrase of the key files under ~/.ork/, for runs without a terminal to ask on."},
    {"ORK_NO_UPDATE_CHECK", "Any value but empty or 0 turns the hourly update check off."},
    {"CI",
     "Any value but empty, false or 0 (CI services set it) turns the hourly update check off as "
     "well."},
    {"ORK_LAST_UPDATE_CHECK",
     "The time of the last update check (seconds since 1970), before the configuration file's."},
    {"ORK_DEBUG",
     "api (or 1, true, yes, on) writes one line per HTTP exchange on standard error; "
     "api,headers (or all) adds the headers; 0, false, no, off or empty: nothing. Keys, "
     "credentials and signed URLs are never shown."},
    {"ORK_MAX_DELETE",
     "The default of --max-delete: at most N entries (or N% of them) that a sync or pull with "
     "--delete may delete."},
    {"ORK_RETRY_MODE",
     "The default of --retry-mode: off, or standard (calls that are safe to send again are "
     "retried after 429, 5xx answers and lost connections, waiting longer each time)."},
    {"ORK_HASH_CACHE",
     "0, false, no or off: sync, verify and pull hash every file and keep no hash cache; 1, "
     "true, yes or on: they use it, and write it under CI too."},
    {"CI",
     "Set to anything but empty, false or 0: the hash cache is read but not written (unless "
     "ORK_HASH_CACHE=1)."},
};

const ManItem kFiles[] = {
    {"~/.config/ork/config.yaml",
     "The local settings: project, environment, bucket and the time of the last update check. "
     "Written by config set and config clear, and created by the first run. A retry_mode line "
     "(off or standard) is read as the default of --retry-mode."},
    {"~/.ork/",
     "The API keys, one passphrase-sealed file per API host, when no Secret Service is running "
     "(or ORK_KEYRING_BACKEND=file)."},
    {"DIR/.ork-pull.record",
     "What entries pull placed in the folder DIR: each file's status and hash, so that a later "
     "pull replaces or deletes only files it placed and that are unchanged since (--force: any). "
     "DIR/.ork-pull.lock is held while a pull runs."},
    {"~/.cache/ork/",
     "The hash cache ($XDG_CACHE_HOME/ork when that is set): the MD5 of local files that sync, "
     "verify and pull read, trusted while a file's device, inode, size and times stay the same. "
     "Removing the folder clears it; --rehash ignores it for a run."},
};

// How the patterns of --exclude, --exclude-from and --include read, on the
// pages of the commands that take them.
constexpr const char* kPatterns =
    "Each pattern is matched against a whole path, anchored at the folder given: *.map is a .map "
    "file directly in it, build/*.map one directly in its folder build. * and ? never match a /, "
    "[...] is a class and \\ escapes the next character; ** as a whole path element matches "
    "zero or more folders (**/*.map is a .map file at any depth, assets/** everything below "
    "assets). --exclude may be given many times, and --exclude-from reads one pattern a line "
    "(blank lines and lines starting with # are ignored). Names starting with . are hidden and "
    "left out, as is whatever a pattern excludes, unless an --include matches the path: an "
    "include wins over an exclude, and a folder left out is still looked into for what an "
    "include names below it. ork's own files (.ork-pull.lock, .ork-pull.record, "
    ".ork-pull-*.part) are always left out.";
// Full paths below the root, matched whole: a subcommand added under one of these would not get
// the section by itself.
constexpr const char* kPatternCommands[] = {"entries sync", "entries verify", "entries pull"};

constexpr const char* kExitStatus =
    "0 when the command succeeded (also when a confirmation was declined), 1 when it failed; the "
    "error is then on standard error.";

// Splits a line into words roughly as a shell would: blanks separate, and single and double quotes
// both group and are dropped. Nothing is expanded and a backslash is an ordinary character, so
// "$SERVICE_KEY" in quotes becomes the word $SERVICE_KEY.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        // Inside quotes blanks and the other kind of quote are plain text, so "Nightly build"
        // stays one word and is not taken for two arguments.
        word.push_back(c);
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      // Set by the quote itself, not by a character after it, so that an empty pair of quotes
      // still yields an (empty) word.
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) out.push_back(word);
  // A command in a substitution, "<(ork ...)" or "$(ork ...)", is a command.
  std::vector<std::string> split;
  for (std::string w : out) {
    // The opening is cut off so that the program's name stands alone: "<(ork completion bash)"
    // first splits into "<(ork", "completion" and "bash)", and ends as "ork", "completion",
    // "bash", ")". TreeKnows searches for the exact name and would miss "<(ork".
    if (w.size() > 2 && (w[0] == '<' || w[0] == '$') && w[1] == '(') w.erase(0, 2);
    bool closes = w.size() > 1 && w.back() == ')';
    if (closes) w.pop_back();
    split.push_back(w);
    // The closing parenthesis becomes a word of its own, which EndsCommand recognises; left
    // attached, "bash)" would not match the command's name.
    if (closes) split.push_back(")");
  }
  return split;
}

// Whether `w` is a shell operator that ends the program's arguments. Operators must be separate
// words, except that a redirection may have its target attached, as in ">out". An empty word is
// allowed: w[0] is then the terminating null and matches nothing.
bool EndsCommand(const std::string& w) {
  return w == "|" || w == "||" || w == "&&" || w == ";" || w == ")" || w[0] == '>' || w[0] == '<';
}

// The option `word` ("--name", "--name=value", "-n") names, or null.
const Option* FindOption(Command& cmd, const std::string& word) {
  // For "--name=value" the "=" is at 6, so 4 characters from index 2 give "name". Without "=",
  // npos - 2 is still a huge count and substr stops at the end of the word. Callers pass words of
  // at least two characters, which word[1] needs.
  if (word[1] == '-') return cmd.LookupFlag(word.substr(2, word.find('=') - 2));
  // Short options are recognised only when they stand alone; "-ab" or "-n5" gives null, and
  // TreeKnows then rejects the line.
  return word.size() == 2 ? cmd.LookupShortFlag(word[1]) : nullptr;
}

// With `overview` the path is ignored and the entries marked for the overview are taken from the
// whole table; otherwise just those whose command equals `path`.
std::vector<ManExample> ExamplesFor(Command& root, const std::string& path, bool overview) {
  std::vector<ManExample> out;
  for (const Example& e : kExamples) {
    if (overview ? !e.overview : path != e.command) continue;
    if (!TreeKnows(root, e.command_line)) continue;
    out.push_back({e.text, e.command_line});
  }
  return out;
}

// "ork entries sync" becomes "entries sync"; a path without a space is the root's own and becomes
// "".
std::string PathBelowRoot(const Command& cmd) {
  std::string path = cmd.CommandPath();
  auto sp = path.find(' ');
  return sp == std::string::npos ? "" : path.substr(sp + 1);
}

}  // namespace

// Judges the first call of the program in the line, from the word after its name up to the first
// shell operator. It takes two passes because options may stand before the command names: an
// option can be checked only once the command it belongs to is known. A bare program name, with no
// words after it, is accepted.
bool TreeKnows(Command& root, const std::string& command_line) {
  auto all = Words(command_line);
  auto begin = std::find(all.begin(), all.end(), root.Name());
  if (begin == all.end()) return false;
  auto end = std::find_if(begin + 1, all.end(), EndsCommand);
  const std::vector<std::string> words(begin + 1, end);

  // The command, found as the program finds it: names among the options,
  // an option unknown on the way taken to have a value.
  Command* cmd = &root;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    cmd->InitDefaultFlags();
    if (w.size() > 1 && w[0] == '-') {
      const Option* o = FindOption(*cmd, w);
      // An unknown "--x" or "-x" may belong to a command further down, so the next word is skipped
      // as its value instead of being tried as a name. The guess serves only to find the command;
      // the second pass looks the option up again and rejects it if the command lacks it.
      bool guessed_value = !o && (w[1] == '-' || w.size() == 2);
      if (w.find('=') == std::string::npos && (o ? o->NeedsValue() : guessed_value)) ++i;
      continue;
    }
    Command* child = cmd->FindChild(w);
    // The first word that names no child is an argument: in "entries verify ./site" the search
    // stops at "./site" with `cmd` at verify.
    if (!child) break;
    cmd = child;
  }
  // Then every option must be the command's, and a group takes no argument.
  cmd->InitDefaultFlags();
  bool names_done = false;
  Command* at = &root;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() > 1 && w[0] == '-') {
      const Option* o = FindOption(*cmd, w);
      if (!o) return false;
      // Steps over a separate value so it is not judged as an option or argument: in "-o -
      // --continue" the "-" belongs to -o.
      if (o->NeedsValue() && w.find('=') == std::string::npos) ++i;
      continue;
    }
    // Follows the command names down from the root again until `at` reaches the command found
    // above; the words left after that are arguments.
    if (!names_done && at != cmd) {
      at = at->FindChild(w);
      continue;
    }
    names_done = true;
    // A misspelled subcommand ends up here: the first pass stops at its group, the unknown word
    // counts as an argument, and a group with no action of its own refuses it.
    if (!cmd->Runnable()) return false;
  }
  return true;
}

// Returns the pages in the order of the walk, a command before its children, with the root's page
// first.
std::vector<ManFile> ManPages(Command& root, const shell::ManPageHeader& header) {
  std::vector<ManFile> out;

  // A std::function, because the lambda calls itself by name for the children.
  std::function<void(Command&)> walk = [&](Command& cmd) {
    // The framework's `help` command is documented by every page's options.
    if (cmd.parent() == &root && cmd.Name() == "help") return;
    const bool is_root = &cmd == &root;
    std::vector<ManSection> sections;
    auto examples = ExamplesFor(root, PathBelowRoot(cmd), is_root);
    const std::string path = PathBelowRoot(cmd);
    if (std::find(std::begin(kPatternCommands), std::end(kPatternCommands), path) !=
        std::end(kPatternCommands)) {
      sections.push_back({"Patterns", kPatterns, {}, {}});
    }
    // Skipped when no example is left, so that a page has no empty Examples heading.
    if (!examples.empty()) sections.push_back({"Examples", "", {}, examples});
    // Exit status is added in both branches so that on the root's page it falls between
    // Environment and Files, which other pages lack.
    if (is_root) {
      sections.push_back(
          {"Environment", "", {std::begin(kEnvironment), std::end(kEnvironment)}, {}});
      sections.push_back({"Exit status", kExitStatus, {}, {}});
      sections.push_back({"Files", "", {std::begin(kFiles), std::end(kFiles)}, {}});
    } else {
      sections.push_back({"Exit status", kExitStatus, {}, {}});
    }
    std::vector<std::string> see_also;
    // Only commands at least two levels down name the root here: "entries sync" does, "entries"
    // does not.
    if (!is_root && cmd.parent() != &root) see_also.push_back(root.Name());
    out.push_back(
        {shell::ManPageName(cmd) + ".1", shell::ManPage(cmd, header, sections, see_also)});
    for (const auto& child : cmd.commands()) walk(*child);
  };
  walk(root);
  return out;
}

}  // namespace ork::cmd
