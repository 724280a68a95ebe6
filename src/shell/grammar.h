// The sentences a person types, and what each one asks for.
//
// Every line goes through `parse`, which recognises one of twenty-one forms
// and names its operation and arguments, or answers kNotASentence. Keywords
// match without regard to ASCII letter case; a placeholder keeps its case.
// Names, addresses, places, people and ids are one word each; the thing
// brought, the place carried to and the text found are spans of the line
// and keep their inner blanks.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace velt::shell {

inline const base::Error kNotASentence = base::Error::Kind("not a sentence");

// One word of a normalised line: its text as typed and its byte span.
struct Word {
  std::string raw;
  size_t beg = 0;
  size_t end = 0;
};

// What a sentence asks for; fields its form does not fill stay empty.
struct Sentence {
  std::string op;
  std::string name;
  std::string address;
  std::string text;
  std::string path;
  std::string who;
  std::string id;
  std::string line;  // the input exactly as given, also when parsing fails
};

// One entry of the catalogue: the form with its placeholders in braces, a
// one-line gloss, the colour role it is drawn in when highlighted, and the
// screen view choosing it switches to (0 ledger, 1 sentence, 2 authority).
struct SentenceForm {
  std::string_view form;
  std::string_view gloss;
  int role;
  int view;
};

// The twenty-one forms, in the order they are listed and offered.
extern const std::array<SentenceForm, 21> kSentences;

// The sentence `line` says; on failure kNotASentence and only `line` set.
struct Parsed {
  Sentence sentence;
  base::Error err;
};
Parsed parse(std::string_view line);

// Splits on blanks and tabs only; runs of them separate words.
std::vector<Word> words(std::string_view text);

// Whether the word is the keyword, ASCII letters folded.
bool is(const Word& w, std::string_view keyword);

// A copy with 'A'..'Z' lowered; every other byte unchanged.
std::string foldFrame(std::string_view text);

// A form up to its first "{" ("write at "), or the whole form.
std::string_view Stem(std::string_view form);

}  // namespace velt::shell
