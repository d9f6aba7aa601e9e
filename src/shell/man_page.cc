#include "shell/man_page.h"

#include <algorithm>

namespace ork::shell {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Text shown literally (command lines, option names): every "-" is a
// minus sign, so that a copied line still works.
std::string Literal(std::string_view text) {
  std::string out;
  for (char c : RoffText(text)) {
    if (c == '-') {
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A help text as man paragraphs. Lines indented by spaces are shown as they
// are (command lines in the help); other lines are joined into filled
// paragraphs, which blank lines separate.
std::string Paragraphs(std::string_view text) {
  std::string out;
  std::string para;
  std::vector<std::string> literal;
  auto flush = [&] {
    if (!para.empty()) {
      if (!out.empty()) out += ".PP\n";
      out += RoffText(para) + "\n";
      para.clear();
    }
    if (!literal.empty()) {
      out += ".RS 2\n.nf\n";
      for (const auto& l : literal) out += Literal(l) + "\n";
      out += ".fi\n.RE\n";
      literal.clear();
    }
  };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    std::string trimmed = Trim(line);
    if (trimmed.empty()) {
      flush();
    } else if (line.size() >= 2 && line[0] == ' ' && line[1] == ' ') {
      if (!para.empty()) flush();
      literal.push_back(trimmed);
    } else {
      if (!literal.empty()) flush();
      if (!para.empty()) para.push_back(' ');
      para += trimmed;
    }
    if (end == text.size()) break;
  }
  flush();
  return out;
}

std::string PageReference(const std::string& name, bool last) {
  return ".BR " + Literal(name) + " (1)" + (last ? "" : ",") + "\n";
}

std::string OptionDefault(const Option& o) {
  if (o.hide_default()) return "";
  const std::string& d = o.default_text();
  switch (o.type()) {
    case OptionType::kBool:
      return d == "true" ? " (default: true)" : "";
    case OptionType::kInt64:
      return d == "0" ? "" : " (default: " + d + ")";
    case OptionType::kString:
      return d.empty() ? "" : " (default: \"" + d + "\")";
    case OptionType::kStrings:
      return "";
  }
  return "";
}

std::string OptionItems(std::vector<const Option*> options) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->name() < b->name(); });
  std::string out;
  for (const Option* o : options) {
    out += ".TP\n";
    if (o->shorthand()) out += "\\fB" + Literal(std::string("-") + o->shorthand()) + "\\fR, ";
    out += "\\fB" + Literal("--" + o->name()) + "\\fR";
    if (o->NeedsValue()) out += " \\fI" + RoffText(o->TypeName()) + "\\fR";
    out += "\n" + RoffText(o->usage() + OptionDefault(*o)) + "\n";
  }
  return out;
}

// Markdown text inside a line: `code` and **bold** in bold, [text](target)
// as its text; everything else as roff text.
std::string InlineMarkdown(std::string_view text) {
  std::string out;
  std::string plain;
  auto bold = [&](std::string_view inner) {
    out += RoffText(plain) + "\\fB" + RoffText(inner) + "\\fR";
    plain.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '`') {
      size_t end = text.find('`', i + 1);
      if (end != std::string_view::npos) {
        bold(text.substr(i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
    } else if (text.substr(i, 2) == "**") {
      size_t end = text.find("**", i + 2);
      if (end != std::string_view::npos) {
        bold(text.substr(i + 2, end - i - 2));
        i = end + 2;
        continue;
      }
    } else if (text[i] == '[') {
      size_t close = text.find("](", i + 1);
      size_t end = close == std::string_view::npos ? close : text.find(')', close + 2);
      if (end != std::string_view::npos &&
          text.substr(i + 1, close - i - 1).find('\n') == std::string_view::npos) {
        plain += text.substr(i + 1, close - i - 1);
        i = end + 1;
        continue;
      }
    }
    plain.push_back(text[i++]);
  }
  return out + RoffText(plain);
}

std::vector<Command*> SortedChildren(const Command& cmd) {
  std::vector<Command*> out;
  for (const auto& c : cmd.commands()) out.push_back(c.get());
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

}  // namespace

std::string RoffText(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (c == '\n') {
      out.push_back('\n');
      line_start = true;
      continue;
    }
    if (c == '\t') c = ' ';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = false;
    if (c == '\\') {
      out += "\\e";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ManPageName(const Command& cmd) {
  std::string path = cmd.CommandPath();
  std::replace(path.begin(), path.end(), ' ', '-');
  return path;
}

std::string ManPage(Command& cmd, const ManPageHeader& header,
                    const std::vector<ManSection>& sections,
                    const std::vector<std::string>& see_also) {
  const std::string name = ManPageName(cmd);
  std::string out = ".\\\" Generated from the command tree; do not edit.\n";
  out += ".TH " + Literal(Upper(name)) + " 1 \"" + RoffText(header.date) + "\" \"" +
         RoffText(header.source) + "\" \"" + RoffText(header.manual) + "\"\n";

  out += ".SH NAME\n" + Literal(name) + " \\- " + RoffText(cmd.short_help) + "\n";

  out += ".SH SYNOPSIS\n.B " + Literal(cmd.CommandPath()) + "\n";
  if (cmd.Runnable()) {
    std::string rest = cmd.UseLine().substr(cmd.CommandPath().size());
    out += Literal(Trim(rest)) + "\n";
  } else {
    out += "\\fIcommand\\fR [flags]\n";
  }

  out += ".SH DESCRIPTION\n";
  out += Paragraphs(cmd.long_help.empty() ? cmd.short_help : cmd.long_help);

  auto children = SortedChildren(cmd);
  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (Command* c : children) {
      out += ".TP\n" + PageReference(ManPageName(*c), true) + RoffText(c->short_help) + "\n";
    }
  }

  auto local = cmd.LocalFlags();
  if (!local.empty()) out += ".SH OPTIONS\n" + OptionItems(local);
  auto inherited = cmd.InheritedFlags();
  if (!inherited.empty()) out += ".SH GLOBAL OPTIONS\n" + OptionItems(inherited);

  for (const ManSection& s : sections) {
    out += ".SH " + RoffText(Upper(s.title)) + "\n";
    bool first = true;
    if (!s.text.empty()) {
      out += Paragraphs(s.text);
      first = false;
    }
    for (const ManItem& item : s.items) {
      out += ".TP\n.B " + Literal(item.term) + "\n" + RoffText(item.text) + "\n";
      first = false;
    }
    for (const ManExample& e : s.examples) {
      if (!first) out += ".PP\n";
      first = false;
      out += RoffText(e.text) + "\n.RS 4\n.nf\n" + Literal(e.command_line) + "\n.fi\n.RE\n";
    }
  }

  std::vector<std::string> refs;
  if (cmd.parent()) refs.push_back(ManPageName(*cmd.parent()));
  for (Command* c : children) refs.push_back(ManPageName(*c));
  refs.insert(refs.end(), see_also.begin(), see_also.end());
  if (!refs.empty()) {
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < refs.size(); ++i) out += PageReference(refs[i], i + 1 == refs.size());
  }
  return out;
}

std::string ManPageFromMarkdown(const std::string& name, int section, const ManPageHeader& header,
                                std::string_view synopsis, std::string_view markdown,
                                const std::vector<std::string>& see_also) {
  std::string out = ".\\\" Generated from a Markdown document; do not edit.\n";
  out += ".TH " + Literal(Upper(name)) + " " + std::to_string(section) + " \"" +
         RoffText(header.date) + "\" \"" + RoffText(header.source) + "\" \"" +
         RoffText(header.manual) + "\"\n";
  std::string text;  // the paragraph or list item being gathered
  bool in_item = false;
  bool in_code = false;
  bool named = false;
  bool after_heading = false;  // a paragraph needs no .PP there
  auto flush = [&] {
    if (text.empty()) return;
    if (in_item) {
      out += ".IP \\(bu 2\n";
    } else if (!after_heading) {
      out += ".PP\n";
    }
    out += InlineMarkdown(text) + "\n";
    text.clear();
    after_heading = false;
  };
  size_t pos = 0;
  while (pos < markdown.size()) {
    size_t end = markdown.find('\n', pos);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, 3) == "```") {
      flush();
      in_item = false;
      out += in_code ? ".fi\n.RE\n" : ".RS 2\n.nf\n";
      in_code = !in_code;
      after_heading = false;
      continue;
    }
    if (in_code) {
      out += Literal(line) + "\n";
      continue;
    }
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) {
      flush();
      in_item = false;
    } else if (line.substr(0, 2) == "# " && !named) {
      // The title is the NAME line; the synopsis follows it.
      out += ".SH NAME\n" + Literal(name) + " \\- " + InlineMarkdown(Trim(line.substr(2))) + "\n";
      out += ".SH SYNOPSIS\n" + Literal(synopsis) + "\n.SH DESCRIPTION\n";
      named = true;
      after_heading = true;
    } else if (line.substr(0, 3) == "## ") {
      flush();
      in_item = false;
      out += ".SH " + RoffText(Upper(Trim(line.substr(3)))) + "\n";
      after_heading = true;
    } else if (line.substr(0, 4) == "### ") {
      flush();
      in_item = false;
      out += ".SS " + InlineMarkdown(Trim(line.substr(4))) + "\n";
      after_heading = true;
    } else if (line.substr(0, 2) == "- ") {
      flush();
      in_item = true;
      text = Trim(line.substr(2));
    } else {
      if (!text.empty()) text.push_back(' ');
      text += trimmed;
    }
  }
  flush();
  if (in_code) out += ".fi\n.RE\n";
  if (!see_also.empty()) {
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < see_also.size(); ++i) {
      out += PageReference(see_also[i], i + 1 == see_also.size());
    }
  }
  return out;
}

}  // namespace ork::shell
