/*
 * Turns one typed line into an operation and its arguments by trying it against a table of shapes.
 * parse and formsFitting both normalise the line, split it into words and ask matches about row
 * after row; parse stops at the first fit and lets that row's fill copy the arguments out, while
 * formsFitting goes on and counts the fits. Word offsets count from the start of the normalised
 * line, so a fill must get that line and not the raw one. Row order has to follow Op, because
 * formOf uses the operation as an index.
 */
#include "shell/grammar.h"

#include "shell/sentences.h"

namespace velt::shell {

namespace {

// Other white space, such as a line feed inside the line or a no-break space, counts as part of a
// word.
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
  // Line ends go first because they hide the blanks before them: "go \r\n" becomes "go " here and
  // "go" at the end. In the other order that blank would stay.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && blank(line.front())) {
    line.remove_prefix(1);
  }
  return trimBlanksRight(line);
}

// The text of `s` from the start of word `from` to the end, trailing blanks
// and tabs removed.
std::string spanFrom(const std::vector<Word>& w, size_t from, std::string_view s) {
  // Needs a word at `from`, which is not checked. Inner blanks survive because the text is cut
  // from the line and not joined from the words.
  return std::string(trimBlanksRight(s.substr(w[from].beg)));
}

using W = const std::vector<Word>&;

// For forms without placeholders. parse calls fill without testing it, so a row needs a function
// even when there is nothing to fill.
void none(Sentence&, W, std::string_view) {}

// Fills the path with the rest of the line from word `From`.
template <size_t From>
void pathFrom(Sentence& s, W w, std::string_view line) {
  // The row has to ask for at least From + 1 words, or w[From] would not exist: "carry the ledger
  // to" is four keywords, so From is 4 and n is 5.
  s.path = spanFrom(w, From, line);
}

// The count is checked before the keywords, and that order keeps the indexing below in range,
// provided a row's positions lie within its n words.
bool matches(const Shape& shape, const std::vector<Word>& w) {
  if (w.empty()) {
    return false;
  }
  if (shape.count == Count::kAtLeast ? w.size() < shape.n : w.size() != shape.n) {
    return false;
  }
  for (const auto& [position, keyword] : shape.keywords) {
    // Unused slots are empty and come last, so the first empty one ends the list; a keyword placed
    // after a gap would be ignored.
    if (keyword.empty()) {
      break;
    }
    // A negative position counts back from the end: -2 in the five words of "bring a b to x" gives
    // 5 - 2 = 3, the word "to".
    size_t at =
        position < 0 ? w.size() - static_cast<size_t>(-position) : static_cast<size_t>(position);
    if (!is(w[at], keyword)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The catalogue. No line has the shape of two rows, so the order is only
// the order in which the forms are listed and offered.
constexpr std::array<SentenceForm, 24> kSentences = {{
    {Op::kOpenNew, "open_new", "open a new ledger named {name}",
     "makes a new ledger; this sentence becomes its genesis", 6, 0,
     Shape{6,
           Count::kExactly,
           {{{0, "open"}, {1, "a"}, {2, "new"}, {3, "ledger"}, {4, "named"}}},
           [](Sentence& s, W w, std::string_view) { s.name = w[5].raw; }},
     openNew},
    {Op::kOpen, "open", "open the ledger {name}", "verifies its carrier and stands at its head", 1,
     0,
     Shape{4,
           Count::kExactly,
           {{{0, "open"}, {1, "the"}, {2, "ledger"}}},
           [](Sentence& s, W w, std::string_view) { s.name = w[3].raw; }},
     openLedger},
    // The text may hold anything, colons and keywords included.
    {Op::kWrite, "write", "write at {address}: {text}",
     "puts a sentence in working state; nothing is recorded yet", 2, 1,
     Shape{3,
           Count::kBeforeColon,
           {{{0, "write"}, {1, "at"}}},
           [](Sentence& s, W w, std::string_view line) {
             // A colon is sure to be there: without one the list of words before it is empty and
             // this row does not match. The first colon divides, so "write at a: b: c" gives the
             // text "b: c".
             std::string_view text = line.substr(line.find(':') + 1);
             // One space is dropped as the gap after the colon. A second space, or a tab, belongs
             // to the text: "write at home:  hello" keeps " hello".
             if (!text.empty() && text.front() == ' ') {
               text.remove_prefix(1);
             }
             s.address = w[2].raw;
             s.text = std::string(text);
           }},
     draft},
    {Op::kWriteClose, "write_close", "write",
     "closes the waiting sentence and appends one event; there is no way back", 4, 1,
     Shape{1, Count::kExactly, {{{0, "write"}}}, none}, closeDraft},
    {Op::kRead, "read", "read {address}", "what was written at that address and beneath it", 3, 0,
     Shape{2,
           Count::kExactly,
           {{{0, "read"}}},
           [](Sentence& s, W w, std::string_view) { s.address = w[1].raw; }},
     readAddress},
    {Op::kSeeLedger, "see_ledger", "see the ledger",
     "how many events, how many heads, all verified", 3, 0,
     Shape{3, Count::kExactly, {{{0, "see"}, {1, "the"}, {2, "ledger"}}}, none}, seeLedger},
    {Op::kSeeLedgers, "see_ledgers", "see the ledgers",
     "the ledgers in this vault, their anchors, custody and seats", 1, 0,
     Shape{3, Count::kExactly, {{{0, "see"}, {1, "the"}, {2, "ledgers"}}}, none}, seeLedgers},
    {Op::kSeeGrants, "see_grants", "see the grants",
     "the writing you have entrusted and the reading you have opened", 5, 2,
     Shape{3, Count::kExactly, {{{0, "see"}, {1, "the"}, {2, "grants"}}}, none}, seeGrants},
    {Op::kImport, "import", "bring {thing} to {address}",
     "hashes and checks a file, then records its descriptor", 6, 1,
     Shape{4,
           Count::kAtLeast,
           {{{0, "bring"}, {-2, "to"}}},
           [](Sentence& s, W w, std::string_view line) {
             // The destination is one word, so its "to" is the last but one, however many others
             // the thing holds: "bring my notes to work to home" has seven words, `to` is 5, and
             // the path is "my notes to work".
             size_t to = w.size() - 2;
             s.address = w.back().raw;
             s.path = std::string(trimBlanksRight(line.substr(w[1].beg, w[to].beg - w[1].beg)));
           }},
     importThing},
    {Op::kReunite, "reunite", "bring the returned ledger",
     "offers a same-anchor copy that went out and came back to both sides", 6, 0,
     Shape{4, Count::kExactly, {{{0, "bring"}, {1, "the"}, {2, "returned"}, {3, "ledger"}}}, none},
     reunite},
    {Op::kEntrustWrite, "entrust_write", "entrust writing at {place} to {who}",
     "gives one key a narrow right to write there", 5, 2,
     Shape{6,
           Count::kExactly,
           {{{0, "entrust"}, {1, "writing"}, {2, "at"}, {4, "to"}}},
           [](Sentence& s, W w, std::string_view) {
             s.address = w[3].raw;
             s.who = w[5].raw;
           }},
     entrustWrite},
    {Op::kEntrustRead, "entrust_read", "entrust reading {place} to {who}",
     "opens one scope to one reader; nothing is sent", 5, 2,
     Shape{5,
           Count::kExactly,
           {{{0, "entrust"}, {1, "reading"}, {3, "to"}}},
           [](Sentence& s, W w, std::string_view) {
             s.address = w[2].raw;
             s.who = w[4].raw;
           }},
     entrustRead},
    {Op::kTakeBack, "take_back", "take back the grant {id}",
     "closes that authority from here on; the past is not erased", 4, 2,
     Shape{5,
           Count::kExactly,
           {{{0, "take"}, {1, "back"}, {2, "the"}, {3, "grant"}}},
           [](Sentence& s, W w, std::string_view) { s.id = w[4].raw; }},
     takeBack},
    {Op::kCarryLedger, "carry_ledger", "carry the ledger to {path}",
     "makes a verified keyless copy with the same anchor", 6, 0,
     Shape{5, Count::kAtLeast, {{{0, "carry"}, {1, "the"}, {2, "ledger"}, {3, "to"}}}, pathFrom<4>},
     carryLedger},
    {Op::kCarryAddress, "carry_address", "carry {address} to {path}",
     "puts checked content out as files; moves no event", 6, 0,
     Shape{4,
           Count::kAtLeast,
           {{{0, "carry"}, {2, "to"}}},
           [](Sentence& s, W w, std::string_view line) {
             s.address = w[1].raw;
             // The address is one word, which fixes the keyword "to" at position 2; the path
             // starts at word 3 and may hold blanks and further "to"s.
             s.path = spanFrom(w, 3, line);
           }},
     carryAddress},
    {Op::kCarryBundle, "carry_bundle", "carry the bundle for {who}",
     "prepares only what one live disclosure permits", 6, 2,
     Shape{5,
           Count::kExactly,
           {{{0, "carry"}, {1, "the"}, {2, "bundle"}, {3, "for"}}},
           [](Sentence& s, W w, std::string_view) { s.who = w[4].raw; }},
     carryBundle},
    {Op::kReconcile, "reconcile", "reconcile",
     "joins two clean heads of one ledger; erases and crowns neither", 6, 0,
     Shape{1, Count::kExactly, {{{0, "reconcile"}}}, none}, reconcile},
    {Op::kFind, "find", "find {text}", "the events whose words hold that text, each with its date",
     3, 0,
     Shape{2,
           Count::kAtLeast,
           {{{0, "find"}}},
           [](Sentence& s, W w, std::string_view line) { s.text = spanFrom(w, 1, line); }},
     findText},
    {Op::kCheckSince, "check_since", "check the ledger against {path}",
     "finds whether anything announced then is gone: rolled back, cut or replaced", 3, 0,
     Shape{5,
           Count::kAtLeast,
           {{{0, "check"}, {1, "the"}, {2, "ledger"}, {3, "against"}}},
           pathFrom<4>},
     checkSince},
    {Op::kTakeBackMissing, "take_back_missing", "take back the missing events from {path}",
     "restores from a copy or a backup what was held here and is gone, each verified", 3, 0,
     Shape{7,
           Count::kAtLeast,
           {{{0, "take"}, {1, "back"}, {2, "the"}, {3, "missing"}, {4, "events"}, {5, "from"}}},
           pathFrom<6>},
     takeBackMissing},
    {Op::kGoOn, "go_on", "go on without the missing events",
     "goes on from what is here, so recording works again; nothing stored is dropped", 4, 0,
     Shape{6,
           Count::kExactly,
           {{{0, "go"}, {1, "on"}, {2, "without"}, {3, "the"}, {4, "missing"}, {5, "events"}}},
           none},
     goOnWithout},
    {Op::kChangePassphrase, "change_passphrase", "change the passphrase",
     "seals every ledger of this vault to a new one; no event is rewritten", 5, 0,
     Shape{3, Count::kExactly, {{{0, "change"}, {1, "the"}, {2, "passphrase"}}}, none},
     changePassphrase},
    {Op::kMakeRecoveryKey, "make_recovery_key", "make a recovery key",
     "one key that opens every ledger of this vault when the passphrase is forgotten; shown once",
     5, 0, Shape{4, Count::kExactly, {{{0, "make"}, {1, "a"}, {2, "recovery"}, {3, "key"}}}, none},
     makeRecoveryKey},
    {Op::kClose, "close", "go", "closes the ledger and leaves; flushes no unasked-for event", 1, 0,
     Shape{1, Count::kExactly, {{{0, "go"}}}, none}, closeLedgers},
}};

// formOf finds a row by its place.
constexpr bool inOrder() {
  // A row left out at the end of the list would be zero-initialised, carry the first Op and fail
  // here as well.
  for (size_t i = 0; i < kSentences.size(); ++i) {
    if (static_cast<size_t>(kSentences[i].op) != i) {
      return false;
    }
  }
  return true;
}
static_assert(inOrder(), "the catalogue's rows follow the order of Op");

// There is no bounds check, so op must be an enumerator that has a row. inOrder is what lets the
// index stand in for a search.
const SentenceForm& formOf(Op op) { return kSentences[static_cast<size_t>(op)]; }

// beg and end are byte offsets into text, end one past the word, so a caller can cut spans from
// the same string. raw is a copy and outlives text.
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
    // Blanks at the end of the text leave i equal to beg, and no empty word may be added for them.
    if (i > beg) {
      out.push_back(Word{std::string(text.substr(beg, i - beg)), beg, i});
    }
  }
  return out;
}

std::string foldFrame(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of a multi-byte UTF-8 character fall outside this range whether char is signed or not.
    // 'A' is 0x41 and becomes 0x61, 'a'.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 0x20);
    }
  }
  return out;
}

bool is(const Word& w, std::string_view keyword) { return foldFrame(w.raw) == foldFrame(keyword); }

std::string_view Stem(std::string_view form) { return form.substr(0, form.find('{')); }

namespace {

// A normalised line split into its words, and into the words before its
// first colon.
struct Split {
  std::vector<Word> all;
  std::vector<Word> before_colon;
};

Split split(std::string_view s) {
  Split out{words(s), {}};
  if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    // The cut starts at 0, so these words keep the offsets they have in the whole line. For "write
    // at a: b" they are write, at and a, while the third word of `all` is "a:".
    out.before_colon = words(s.substr(0, colon));
  }
  return out;
}

const std::vector<Word>& wordsFor(const Shape& shape, const Split& w) {
  return shape.count == Count::kBeforeColon ? w.before_colon : w.all;
}

}  // namespace

Parsed parse(std::string_view line) {
  Parsed out;
  out.sentence.line = std::string(line);
  std::string_view s = normalise(line);
  if (s.empty()) {
    out.err = kNotASentence;
    return out;
  }
  const Split w = split(s);
  for (const SentenceForm& f : kSentences) {
    if (matches(f.shape, wordsFor(f.shape, w))) {
      out.sentence.op = f.op;
      // Gets the same word list the shape was matched against, since the positions checked there
      // are the ones read here.
      f.shape.fill(out.sentence, wordsFor(f.shape, w), s);
      return out;
    }
  }
  out.err = kNotASentence;
  return out;
}

// Does not stop at the first fit, so a second row taking the same line shows up as 2, where parse
// would quietly prefer the earlier row.
size_t formsFitting(std::string_view line) {
  std::string_view s = normalise(line);
  if (s.empty()) {
    return 0;
  }
  const Split w = split(s);
  size_t n = 0;
  for (const SentenceForm& f : kSentences) {
    n += matches(f.shape, wordsFor(f.shape, w)) ? 1 : 0;
  }
  return n;
}

}  // namespace velt::shell
