#include "fault_injector.h"

#include <bitset>
#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "api_error.h"

namespace ork::devserver {
namespace {

constexpr int kMaxDelayMs = 120000;

const char* ActionName(Fault::Action a) {
  switch (a) {
    case Fault::Action::kRespond:
      return "respond";
    case Fault::Action::kDelay:
      return "delay";
    case Fault::Action::kDrop:
      return "drop";
    case Fault::Action::kIgnoreRange:
      return "ignore_range";
    case Fault::Action::kStall:
      return "stall";
  }
  return "respond";
}

// Bounds that keep compiling and matching small whatever the pattern.
constexpr size_t kMaxPatternLength = 512;
constexpr int kMaxGroupDepth = 32;

using CharSet = std::bitset<256>;

CharSet Range(unsigned char lo, unsigned char hi) {
  CharSet s;
  for (unsigned c = lo; c <= hi; ++c) s.set(c);
  return s;
}

// \d, \w, \s and escaped punctuation; false for an escape we do not take.
bool EscapeSet(char e, CharSet* out) {
  switch (e) {
    case 'd':
      *out = Range('0', '9');
      return true;
    case 'w':
      *out = Range('0', '9') | Range('a', 'z') | Range('A', 'Z');
      out->set('_');
      return true;
    case 's':
      *out = CharSet();
      for (char c : std::string(" \t\n\r\f\v")) out->set(static_cast<unsigned char>(c));
      return true;
    default:
      if (std::isalnum(static_cast<unsigned char>(e))) return false;
      *out = CharSet();
      out->set(static_cast<unsigned char>(e));
      return true;
  }
}

}  // namespace

// One instruction of the matcher's program (a Thompson NFA run Pike-style).
struct PathRegex::Inst {
  enum class Op { kSet, kSplit, kJmp, kMatch } op;
  CharSet set{};     // kSet
  int x = 0, y = 0;  // kSplit: both; kJmp: x
};

namespace {

// A parsed pattern: a tree the program is emitted from.
struct Node {
  enum class Kind { kSet, kConcat, kAlt, kStar, kPlus, kQuest } kind;
  CharSet set{};
  std::vector<Node> kids{};
};

// Recursive descent over the pattern (depth bounded by kMaxGroupDepth).
class RegexParser {
 public:
  explicit RegexParser(const std::string& p) : p_(p) {}

  ork::Result<Node> Parse() {
    if (p_.size() > kMaxPatternLength) return Fail("the pattern is too long");
    if (Peek('^')) ++i_;
    auto node = Alternation(0);
    if (!node) return node;
    if (Peek('$') && i_ + 1 == p_.size()) ++i_;
    if (i_ != p_.size()) return Fail("unexpected \"" + std::string(1, p_[i_]) + "\"");
    return node;
  }

 private:
  bool Peek(char c) const { return i_ < p_.size() && p_[i_] == c; }
  bool AtEnd() const { return i_ >= p_.size() || (Peek('$') && i_ + 1 == p_.size()); }
  ork::Error Fail(const std::string& why) const {
    return ork::Error::New(why + " at offset " + std::to_string(i_));
  }

  ork::Result<Node> Alternation(int depth) {
    Node alt{Node::Kind::kAlt};
    for (;;) {
      auto seq = Sequence(depth);
      if (!seq) return seq;
      alt.kids.push_back(std::move(*seq));
      if (!Peek('|')) break;
      ++i_;
    }
    if (alt.kids.size() == 1) return std::move(alt.kids.front());
    return alt;
  }

  ork::Result<Node> Sequence(int depth) {
    Node seq{Node::Kind::kConcat};
    while (!AtEnd() && !Peek('|') && !Peek(')')) {
      auto atom = Atom(depth);
      if (!atom) return atom;
      Node item = std::move(*atom);
      while (Peek('*') || Peek('+') || Peek('?')) {
        char q = p_[i_++];
        Node wrap{q == '*' ? Node::Kind::kStar : q == '+' ? Node::Kind::kPlus : Node::Kind::kQuest};
        wrap.kids.push_back(std::move(item));
        item = std::move(wrap);
      }
      seq.kids.push_back(std::move(item));
    }
    return seq;
  }

  ork::Result<Node> Atom(int depth) {
    char c = p_[i_];
    if (c == '(') {
      if (depth >= kMaxGroupDepth) return Fail("groups nested too deeply");
      ++i_;
      if (p_.compare(i_, 2, "?:") == 0) i_ += 2;
      auto inner = Alternation(depth + 1);
      if (!inner) return inner;
      if (!Peek(')')) return Fail("missing \")\"");
      ++i_;
      return inner;
    }
    if (c == '*' || c == '+' || c == '?' || c == '{' || c == '}' || c == '^' || c == '$') {
      return Fail("unexpected \"" + std::string(1, c) + "\"");
    }
    Node leaf{Node::Kind::kSet};
    if (c == '.') {
      leaf.set.set();
      ++i_;
    } else if (c == '\\') {
      if (i_ + 1 >= p_.size() || !EscapeSet(p_[i_ + 1], &leaf.set)) return Fail("unknown escape");
      i_ += 2;
    } else if (c == '[') {
      if (ork::Error err = Class(&leaf.set)) return err;
    } else {
      leaf.set.set(static_cast<unsigned char>(c));
      ++i_;
    }
    return leaf;
  }

  ork::Error Class(CharSet* out) {
    ++i_;  // "["
    bool negate = Peek('^');
    if (negate) ++i_;
    CharSet set;
    bool first = true;
    while (i_ < p_.size() && (first || p_[i_] != ']')) {
      first = false;
      unsigned char lo = static_cast<unsigned char>(p_[i_]);
      if (lo == '\\') {
        CharSet one;
        if (i_ + 1 >= p_.size() || !EscapeSet(p_[i_ + 1], &one)) return Fail("unknown escape");
        i_ += 2;
        set |= one;
        continue;
      }
      ++i_;
      if (Peek('-') && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        unsigned char hi = static_cast<unsigned char>(p_[i_ + 1]);
        if (hi < lo) return Fail("bad range");
        set |= Range(lo, hi);
        i_ += 2;
      } else {
        set.set(lo);
      }
    }
    if (!Peek(']')) return Fail("missing \"]\"");
    ++i_;
    *out = negate ? ~set : set;
    return {};
  }

  const std::string& p_;
  size_t i_ = 0;
};

using Inst = PathRegex::Inst;

int Emit(std::vector<Inst>& prog, Inst inst) {
  prog.push_back(std::move(inst));
  return static_cast<int>(prog.size()) - 1;
}

void EmitNode(const Node& n, std::vector<Inst>& prog) {
  auto pc = [&] { return static_cast<int>(prog.size()); };
  switch (n.kind) {
    case Node::Kind::kSet:
      Emit(prog, {Inst::Op::kSet, n.set, pc() + 1});
      break;
    case Node::Kind::kConcat:
      for (const Node& k : n.kids) EmitNode(k, prog);
      break;
    case Node::Kind::kAlt: {
      std::vector<int> jumps;
      for (size_t i = 0; i + 1 < n.kids.size(); ++i) {
        int split = Emit(prog, {Inst::Op::kSplit});
        prog[split].x = pc();
        EmitNode(n.kids[i], prog);
        jumps.push_back(Emit(prog, {Inst::Op::kJmp}));
        prog[split].y = pc();
      }
      EmitNode(n.kids.back(), prog);
      for (int j : jumps) prog[j].x = pc();
      break;
    }
    case Node::Kind::kStar: {
      int split = Emit(prog, {Inst::Op::kSplit});
      prog[split].x = pc();
      EmitNode(n.kids[0], prog);
      Emit(prog, {Inst::Op::kJmp, {}, split});
      prog[split].y = pc();
      break;
    }
    case Node::Kind::kPlus: {
      int start = pc();
      EmitNode(n.kids[0], prog);
      Emit(prog, {Inst::Op::kSplit, {}, start, pc() + 1});
      break;
    }
    case Node::Kind::kQuest: {
      int split = Emit(prog, {Inst::Op::kSplit});
      prog[split].x = pc();
      EmitNode(n.kids[0], prog);
      prog[split].y = pc();
      break;
    }
  }
}

}  // namespace

ork::Result<std::shared_ptr<const PathRegex>> PathRegex::Compile(const std::string& pattern) {
  auto tree = RegexParser(pattern).Parse();
  if (!tree) return tree.error();
  auto re = std::make_shared<PathRegex>();
  EmitNode(*tree, re->prog_);
  Emit(re->prog_, {Inst::Op::kMatch});
  return std::shared_ptr<const PathRegex>(std::move(re));
}

// Every thread of the NFA advances one character at a time; a state is
// entered at most once per character, so the work is bounded by the path
// length times the program length.
bool PathRegex::Matches(const std::string& path) const {
  const int n = static_cast<int>(prog_.size());
  std::vector<int> current, next, stack;
  std::vector<size_t> seen(n, SIZE_MAX);
  auto add = [&](std::vector<int>& list, int pc, size_t step) {
    stack.push_back(pc);
    while (!stack.empty()) {
      int at = stack.back();
      stack.pop_back();
      if (seen[at] == step) continue;
      seen[at] = step;
      const Inst& in = prog_[at];
      if (in.op == Inst::Op::kJmp) {
        stack.push_back(in.x);
      } else if (in.op == Inst::Op::kSplit) {
        stack.push_back(in.y);
        stack.push_back(in.x);
      } else {
        list.push_back(at);
      }
    }
  };
  add(current, 0, 0);
  for (size_t k = 0; k < path.size() && !current.empty(); ++k) {
    next.clear();
    for (int pc : current) {
      const Inst& in = prog_[pc];
      if (in.op == Inst::Op::kSet && in.set.test(static_cast<unsigned char>(path[k]))) {
        add(next, in.x, k + 1);
      }
    }
    current.swap(next);
  }
  for (int pc : current) {
    if (prog_[pc].op == Inst::Op::kMatch) return true;
  }
  return false;
}

// Greedy "*" with a single resume point: when a later part fails, only the
// last "*" takes one more character, which is enough for globs (every other
// element matches exactly one character) and keeps the work at most the
// pattern length times the path length.
bool GlobMatches(const std::string& pattern, const std::string& path) {
  // One element at pattern[*pi]: does it take `c`? Advances *pi past it.
  auto element = [&](size_t* pi, unsigned char c) {
    size_t i = *pi;
    if (pattern[i] == '?') {
      *pi = i + 1;
      return true;
    }
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      *pi = i + 2;
      return static_cast<unsigned char>(pattern[i + 1]) == c;
    }
    if (pattern[i] == '[') {
      size_t j = i + 1;
      bool negate = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
      if (negate) ++j;
      bool hit = false;
      bool first = true;
      while (j < pattern.size() && (first || pattern[j] != ']')) {
        first = false;
        unsigned char lo = static_cast<unsigned char>(pattern[j]);
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hit = hit || (c >= lo && c <= static_cast<unsigned char>(pattern[j + 2]));
          j += 3;
        } else {
          hit = hit || c == lo;
          ++j;
        }
      }
      if (j < pattern.size()) {  // a closed class
        *pi = j + 1;
        return hit != negate;
      }
      // "[" without "]" is an ordinary character.
    }
    *pi = i + 1;
    return static_cast<unsigned char>(pattern[i]) == c;
  };
  size_t p = 0, s = 0;
  size_t star = std::string::npos, resume = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = s;
      continue;
    }
    size_t next = p;
    if (p < pattern.size() && element(&next, static_cast<unsigned char>(path[s]))) {
      p = next;
      ++s;
      continue;
    }
    if (star == std::string::npos) return false;
    p = star;
    s = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

ork::Result<std::string> FaultInjector::Add(const std::string& text) {
  using nlohmann::json;
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return BadRequest("fault must be a JSON object");
  Fault f;
  try {
    f.method = j.value("method", std::string("*"));
    f.path_glob = j.value("path", std::string());
    f.path_regex = j.value("path_regex", std::string());
    std::string action = j.value("action", std::string("respond"));
    f.remaining = j.value("count", 1);
    f.status = j.value("status", 500);
    f.body = j.value("body", std::string());
    f.content_type = j.value("content_type", std::string("application/json"));
    f.delay_ms = j.value("delay_ms", 0);
    f.stall_bytes = j.value("bytes", int64_t{0});
    if (action == "respond") {
      f.action = Fault::Action::kRespond;
    } else if (action == "delay") {
      f.action = Fault::Action::kDelay;
    } else if (action == "drop") {
      f.action = Fault::Action::kDrop;
    } else if (action == "ignore_range") {
      f.action = Fault::Action::kIgnoreRange;
    } else if (action == "stall") {
      f.action = Fault::Action::kStall;
    } else {
      return BadRequest("unknown action " + action);
    }
  } catch (const json::exception& e) {
    return BadRequest(std::string("bad fault: ") + e.what());
  }
  if (f.path_glob.empty() == f.path_regex.empty()) {
    return BadRequest("give exactly one of path (glob) and path_regex");
  }
  if (f.remaining < 1) return BadRequest("count must be at least 1");
  if (f.status < 100 || f.status > 599) return BadRequest("status must be 100..599");
  if (f.delay_ms < 0 || f.delay_ms > kMaxDelayMs) return BadRequest("delay_ms must be 0..120000");
  if (f.stall_bytes < 0) return BadRequest("bytes must be at least 0");
  if (!f.path_regex.empty()) {
    auto re = PathRegex::Compile(f.path_regex);
    if (!re) return BadRequest("bad path_regex: " + re.error().Text());
    f.regex = *re;
  }
  std::lock_guard<std::mutex> lock(mu_);
  f.id = std::to_string(next_id_++);
  faults_.push_back(f);
  return f.id;
}

std::optional<Fault> FaultInjector::Take(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& f : faults_) {
    if (f.remaining <= 0) continue;
    if (f.method != "*" && f.method != method) continue;
    bool match = f.regex ? f.regex->Matches(path) : GlobMatches(f.path_glob, path);
    if (!match) continue;
    --f.remaining;
    ++f.hits;
    return f;
  }
  return std::nullopt;
}

std::string FaultInjector::ListJson() {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : faults_) {
    out.push_back({{"id", f.id},
                   {"method", f.method},
                   {"path", f.path_glob},
                   {"path_regex", f.path_regex},
                   {"action", ActionName(f.action)},
                   {"remaining", f.remaining},
                   {"hits", f.hits},
                   {"status", f.status},
                   {"delay_ms", f.delay_ms},
                   {"bytes", f.stall_bytes}});
  }
  return out.dump();
}

void FaultInjector::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

}  // namespace ork::devserver
