// Manual pages (man(7) markup) for the commands of a tree: name, synopsis,
// description, sub-commands, options with their help texts, then sections
// the program adds (examples, environment, exit status, files). Only the
// tree's records are read; nothing runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"

namespace ork::shell {

/// A tagged paragraph: a term (shown in bold) and its text.
struct ManItem {
  std::string term;
  std::string text;
};

/// An example: what it does, then the command line shown literally.
struct ManExample {
  std::string text;
  std::string command_line;
};

/// A section the program adds: a paragraph, tagged paragraphs, examples.
struct ManSection {
  std::string title;
  std::string text;
  std::vector<ManItem> items;
  std::vector<ManExample> examples;
};

struct ManPageHeader {
  std::string date;    ///< "2026-12-15"
  std::string source;  ///< "ork 0.11.15"
  std::string manual;  ///< "User Commands"
};

/// The page's name: the command path joined by "-" ("ork-entries-sync").
std::string ManPageName(const Command& cmd);

/// The page of `cmd` in section 1, with `sections` after the options and
/// before SEE ALSO (which names the parent's and the sub-commands' pages and
/// `see_also`).
std::string ManPage(Command& cmd, const ManPageHeader& header,
                    const std::vector<ManSection>& sections,
                    const std::vector<std::string>& see_also = {});

/// Text safe in a man page: backslashes escaped, a leading "." or "'"
/// defused, control characters dropped.
std::string RoffText(std::string_view text);

/// A page of `section` named `name` from a document in the plain Markdown
/// the project's docs use: "# Title" (the NAME line), "## " sections,
/// "### " subsections, paragraphs, "- " lists, ``` fenced blocks (shown as
/// they are), and `code`, **bold** and [links](target) inside text (code
/// and bold in bold, a link as its text). `synopsis` is the SYNOPSIS line,
/// shown literally; `see_also` the section-1 pages named at the end.
std::string ManPageFromMarkdown(const std::string& name, int section, const ManPageHeader& header,
                                std::string_view synopsis, std::string_view markdown,
                                const std::vector<std::string>& see_also = {});

}  // namespace ork::shell
