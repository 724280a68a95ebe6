#include "shell/grammar.h"

#include <utility>

namespace velt::shell {

const std::array<SentenceForm, 21> kSentences = {{
    {"open a new ledger named {name}", "makes a new ledger; this sentence becomes its genesis", 6,
     0},
    {"open the ledger {name}", "verifies its carrier and stands at its head", 1, 0},
    {"write at {address}: {text}", "puts a sentence in working state; nothing is recorded yet", 2,
     1},
    {"write", "closes the waiting sentence and appends one event; there is no way back", 4, 1},
    {"read {address}", "what was written at that address and beneath it", 3, 0},
    {"see the ledger", "how many events, how many heads, all verified", 3, 0},
    {"see the ledgers", "the ledgers in this vault, their anchors, custody and seats", 1, 0},
    {"see the grants", "the writing you have entrusted and the reading you have opened", 5, 2},
    {"bring {thing} to {address}", "hashes and checks a file, then records its descriptor", 6, 1},
    {"bring the returned ledger",
     "offers a same-anchor copy that went out and came back to both sides", 6, 0},
    {"entrust writing at {place} to {who}", "gives one key a narrow right to write there", 5, 2},
    {"entrust reading {place} to {who}", "opens one scope to one reader; nothing is sent", 5, 2},
    {"take back the grant {id}", "closes that authority from here on; the past is not erased", 4,
     2},
    {"carry the ledger to {path}", "makes a verified keyless copy with the same anchor", 6, 0},
    {"carry {address} to {path}", "puts checked content out as files; moves no event", 6, 0},
    {"carry the bundle for {who}", "prepares only what one live disclosure permits", 6, 2},
    {"reconcile", "joins two clean heads of one ledger; erases and crowns neither", 6, 0},
    {"find {text}", "the events whose words hold that text, each with its date", 3, 0},
    {"check the ledger against {path}",
     "finds whether anything announced then is gone: rolled back, cut or replaced", 3, 0},
    {"change the passphrase",
     "seals every ledger of this vault to a new one; no event is rewritten", 5, 0},
    {"go", "closes the ledger and leaves; flushes no unasked-for event", 1, 0},
}};

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanksRight(std::string_view s) {
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// The line without trailing line ends, then without blanks and tabs at
// either end.
std::string_view normalise(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && blank(line.front())) {
    line.remove_prefix(1);
  }
  return trimBlanksRight(line);
}

enum class Count { kExactly, kAtLeast };

// One row of the grammar: a word count, keywords at positions (a negative
// position counts from the end: -1 is the last word), and what a match
// fills in.
struct Row {
  size_t n;
  Count count;
  std::array<std::pair<int, std::string_view>, 5> keywords;  // unused ones empty
  std::string_view op;
  void (*fill)(Sentence&, const std::vector<Word>&, std::string_view);
};

// The text of `s` from the start of word `from` to the end, trailing blanks
// and tabs removed.
std::string spanFrom(const std::vector<Word>& w, size_t from, std::string_view s) {
  return std::string(trimBlanksRight(s.substr(w[from].beg)));
}

void none(Sentence&, const std::vector<Word>&, std::string_view) {}

const Row kRows[] = {
    {1, Count::kExactly, {{{0, "go"}}}, "close", none},
    {1, Count::kExactly, {{{0, "write"}}}, "write_close", none},
    {1, Count::kExactly, {{{0, "reconcile"}}}, "reconcile", none},
    {6,
     Count::kExactly,
     {{{0, "open"}, {1, "a"}, {2, "new"}, {3, "ledger"}, {4, "named"}}},
     "open_new",
     [](Sentence& s, const std::vector<Word>& w, std::string_view) { s.name = w[5].raw; }},
    {4,
     Count::kExactly,
     {{{0, "open"}, {1, "the"}, {2, "ledger"}}},
     "open",
     [](Sentence& s, const std::vector<Word>& w, std::string_view) { s.name = w[3].raw; }},
    {2,
     Count::kExactly,
     {{{0, "read"}}},
     "read",
     [](Sentence& s, const std::vector<Word>& w, std::string_view) { s.address = w[1].raw; }},
    {2,
     Count::kAtLeast,
     {{{0, "find"}}},
     "find",
     [](Sentence& s, const std::vector<Word>& w, std::string_view line) {
       s.text = spanFrom(w, 1, line);
     }},
    {3, Count::kExactly, {{{0, "see"}, {1, "the"}, {2, "ledger"}}}, "see_ledger", none},
    {3, Count::kExactly, {{{0, "see"}, {1, "the"}, {2, "ledgers"}}}, "see_ledgers", none},
    {3, Count::kExactly, {{{0, "see"}, {1, "the"}, {2, "grants"}}}, "see_grants", none},
    {4,
     Count::kExactly,
     {{{0, "bring"}, {1, "the"}, {2, "returned"}, {3, "ledger"}}},
     "reunite",
     none},
    {4,
     Count::kAtLeast,
     {{{0, "bring"}, {-2, "to"}}},
     "import",
     [](Sentence& s, const std::vector<Word>& w, std::string_view line) {
       size_t to = w.size() - 2;
       s.address = w.back().raw;
       s.path = std::string(trimBlanksRight(line.substr(w[1].beg, w[to].beg - w[1].beg)));
     }},
    {6,
     Count::kExactly,
     {{{0, "entrust"}, {1, "writing"}, {2, "at"}, {4, "to"}}},
     "entrust_write",
     [](Sentence& s, const std::vector<Word>& w, std::string_view) {
       s.address = w[3].raw;
       s.who = w[5].raw;
     }},
    {5,
     Count::kExactly,
     {{{0, "entrust"}, {1, "reading"}, {3, "to"}}},
     "entrust_read",
     [](Sentence& s, const std::vector<Word>& w, std::string_view) {
       s.address = w[2].raw;
       s.who = w[4].raw;
     }},
    {5,
     Count::kExactly,
     {{{0, "take"}, {1, "back"}, {2, "the"}, {3, "grant"}}},
     "take_back",
     [](Sentence& s, const std::vector<Word>& w, std::string_view) { s.id = w[4].raw; }},
    {5,
     Count::kExactly,
     {{{0, "carry"}, {1, "the"}, {2, "bundle"}, {3, "for"}}},
     "carry_bundle",
     [](Sentence& s, const std::vector<Word>& w, std::string_view) { s.who = w[4].raw; }},
    {5,
     Count::kAtLeast,
     {{{0, "carry"}, {1, "the"}, {2, "ledger"}, {3, "to"}}},
     "carry_ledger",
     [](Sentence& s, const std::vector<Word>& w, std::string_view line) {
       s.path = spanFrom(w, 4, line);
     }},
    {3,
     Count::kExactly,
     {{{0, "change"}, {1, "the"}, {2, "passphrase"}}},
     "change_passphrase",
     none},
    {5,
     Count::kAtLeast,
     {{{0, "check"}, {1, "the"}, {2, "ledger"}, {3, "against"}}},
     "check_since",
     [](Sentence& s, const std::vector<Word>& w, std::string_view line) {
       s.path = spanFrom(w, 4, line);
     }},
    {4,
     Count::kAtLeast,
     {{{0, "carry"}, {2, "to"}}},
     "carry_address",
     [](Sentence& s, const std::vector<Word>& w, std::string_view line) {
       s.address = w[1].raw;
       s.path = spanFrom(w, 3, line);
     }},
};

bool matches(const Row& row, const std::vector<Word>& w) {
  if (row.count == Count::kExactly ? w.size() != row.n : w.size() < row.n) {
    return false;
  }
  for (const auto& [position, keyword] : row.keywords) {
    if (keyword.empty()) {
      break;
    }
    size_t at =
        position < 0 ? w.size() - static_cast<size_t>(-position) : static_cast<size_t>(position);
    if (!is(w[at], keyword)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Word> words(std::string_view text) {
  std::vector<Word> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) {
      ++i;
    }
    size_t beg = i;
    while (i < text.size() && !blank(text[i])) {
      ++i;
    }
    if (i > beg) {
      out.push_back(Word{std::string(text.substr(beg, i - beg)), beg, i});
    }
  }
  return out;
}

std::string foldFrame(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 0x20);
    }
  }
  return out;
}

bool is(const Word& w, std::string_view keyword) { return foldFrame(w.raw) == foldFrame(keyword); }

std::string_view Stem(std::string_view form) { return form.substr(0, form.find('{')); }

Parsed parse(std::string_view line) {
  Parsed out;
  out.sentence.line = std::string(line);
  std::string_view s = normalise(line);
  if (s.empty()) {
    out.err = kNotASentence;
    return out;
  }
  // "write at {address}: {text}" first: the text may hold anything, colons
  // and keywords included.
  if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    std::vector<Word> before = words(s.substr(0, colon));
    if (before.size() == 3 && is(before[0], "write") && is(before[1], "at")) {
      std::string_view text = s.substr(colon + 1);
      if (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
      }
      out.sentence.op = "write";
      out.sentence.address = before[2].raw;
      out.sentence.text = std::string(text);
      return out;
    }
  }
  std::vector<Word> w = words(s);
  for (const Row& row : kRows) {
    if (matches(row, w)) {
      out.sentence.op = std::string(row.op);
      row.fill(out.sentence, w, s);
      return out;
    }
  }
  out.err = kNotASentence;
  return out;
}

}  // namespace velt::shell
