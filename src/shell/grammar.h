// The sentences a person types, and what each one asks for.
//
// One table, the catalogue, names every sentence: its operation, its form
// with placeholders in braces, a one-line gloss, how the screen shows it,
// the shape a line must have to be it, and the handler that carries it out.
// Every line goes through `parse`, which finds the one form it has and
// names its operation and arguments, or answers kNotASentence. Keywords
// match without regard to ASCII letter case; a placeholder keeps its case.
// Names, addresses, places, people and ids are one word each; the thing
// brought, the place carried to and the text found are spans of the line
// and keep their inner blanks.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace velt::vault {
class Session;
}  // namespace velt::vault

namespace velt::shell {

inline const base::Error kNotASentence = base::Error::Kind("not a sentence");

// What a sentence asks for, in the catalogue's order.
enum class Op {
  kOpenNew,
  kOpen,
  kWrite,
  kWriteClose,
  kRead,
  kSeeLedger,
  kSeeLedgers,
  kSeeGrants,
  kImport,
  kReunite,
  kEntrustWrite,
  kEntrustRead,
  kTakeBack,
  kCarryLedger,
  kCarryAddress,
  kCarryBundle,
  kReconcile,
  kFind,
  kCheckSince,
  kTakeBackMissing,
  kGoOn,
  kChangePassphrase,
  kMakeRecoveryKey,
  kClose,
};

// One word of a normalised line: its text as typed and its byte span.
struct Word {
  std::string raw;
  size_t beg = 0;
  size_t end = 0;
};

// What a sentence asks for; fields its form does not fill stay empty.
struct Sentence {
  std::optional<Op> op;  // none when the line is no sentence
  std::string name;
  std::string address;
  std::string text;
  std::string path;
  std::string who;
  std::string id;
  std::string line;  // the input exactly as given, also when parsing fails
};

// How many words a shape takes: exactly `n`, at least `n`, or exactly `n`
// before the line's first colon (the rest of the line is the text).
enum class Count { kExactly, kAtLeast, kBeforeColon };

// The shape of a form: a word count, keywords at positions (a negative
// position counts from the end: -1 is the last word), and what a match
// fills in from the words and the normalised line.
struct Shape {
  size_t n;
  Count count;
  std::array<std::pair<int, std::string_view>, 6> keywords;  // unused ones empty
  void (*fill)(Sentence&, const std::vector<Word>&, std::string_view);
};

// Carries out a sentence of one form: its reply, or an error whose text the
// surface shows after "no —".
using Handler = base::Result<std::string> (*)(vault::Session&, const Sentence&);

// One row of the catalogue: the operation and its name, the form with its
// placeholders in braces, a one-line gloss, the colour role it is drawn in
// when highlighted, the screen view choosing it switches to (0 ledger,
// 1 sentence, 2 authority), its shape and its handler.
struct SentenceForm {
  Op op;
  std::string_view name;
  std::string_view form;
  std::string_view gloss;
  int role;
  int view;
  Shape shape;
  Handler handler;
};

// The twenty-three forms, in the order they are listed and offered, which
// is the order of Op.
extern const std::array<SentenceForm, 24> kSentences;

// The row of an operation.
const SentenceForm& formOf(Op op);

// The sentence `line` says; on failure kNotASentence and only `line` set.
struct Parsed {
  Sentence sentence;
  base::Error err;
};
Parsed parse(std::string_view line);

// How many rows of the catalogue have the shape of `line`. No line has the
// shape of two, so that the catalogue's order never decides a meaning.
size_t formsFitting(std::string_view line);

// Splits on blanks and tabs only; runs of them separate words.
std::vector<Word> words(std::string_view text);

// Whether the word is the keyword, ASCII letters folded.
bool is(const Word& w, std::string_view keyword);

// A copy with 'A'..'Z' lowered; every other byte unchanged.
std::string foldFrame(std::string_view text);

// A form up to its first "{" ("write at "), or the whole form.
std::string_view Stem(std::string_view form);

}  // namespace velt::shell
