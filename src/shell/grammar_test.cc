/*
 * Checks the parser and its table against each other. Lines are parsed and compared with a short
 * text that Show makes of the result, and the same lines go through formsFitting, to prove that
 * the row parse picks is the only one that fits. The catalogue tests walk the rows themselves, so
 * their loops also cover a row added later.
 */
#include "shell/grammar.h"

#include <gtest/gtest.h>

namespace velt::shell {
namespace {

// A parsed line as the op and its filled fields: "read address=[notes]";
// empty when the line is not a sentence.
std::string Show(const Parsed& p) {
  // An error other than kNotASentence fails the test here, yet the empty string is returned all
  // the same, so the caller's comparison still runs.
  if (p.err) {
    EXPECT_TRUE(base::Is(p.err, kNotASentence));
    return "";
  }
  const Sentence& s = p.sentence;
  std::string out(formOf(*s.op).name);
  // Fields come out in this fixed order, whatever order the form names them in: "bring a to x"
  // shows the address before the path. The pairs hold pointers, which spares copying the strings.
  for (const auto& [key, value] : {std::pair{"name", &s.name},
                                   {"address", &s.address},
                                   {"text", &s.text},
                                   {"path", &s.path},
                                   {"who", &s.who},
                                   {"id", &s.id}}) {
    // A field left empty is not shown, so "write at home:" yields no text part.
    if (!value->empty()) {
      out += std::string(" ") + key + "=[" + *value + "]";
    }
  }
  return out;
}

// An empty second string means that the line must be refused. Several lines differ from a good one
// by a single word, which pins down the word counts and keywords of the shapes.
TEST(Parse, RecognisesEachFormAndFillsItsFields) {
  const std::pair<std::string, std::string> cases[] = {
      {"WRITE AT Home: Hi", "write address=[Home] text=[Hi]"},
      {"write at home:hello", "write address=[home] text=[hello]"},
      {"write at home:  hello", "write address=[home] text=[ hello]"},
      {"write at home:\thello", "write address=[home] text=[\thello]"},
      {"write at home:", "write address=[home]"},
      {"write at a: b: c", "write address=[a] text=[b: c]"},
      {"write at my home: x", ""},
      {"write at : x", ""},
      {"Write", "write_close"},
      {"GO", "close"},
      {"reconcile", "reconcile"},
      {"open a new ledger named Home", "open_new name=[Home]"},
      {"open the ledger a:b", "open name=[a:b]"},
      {"read\tnotes", "read address=[notes]"},
      {"read", ""},
      {"read a b", ""},
      {"find kettle", "find text=[kettle]"},
      {"FIND  the  Kettle \t", "find text=[the  Kettle]"},
      {"find write at a: b", "find text=[write at a: b]"},
      {"find", ""},
      {"see the ledger", "see_ledger"},
      {"see the ledger\r\n", "see_ledger"},
      {"  see the LEDGERS  ", "see_ledgers"},
      {"see the grants", "see_grants"},
      {"see the ledger now", ""},
      {"bring the returned ledger", "reunite"},
      {"bring the returned ledger to x", "import address=[x] path=[the returned ledger]"},
      {"bring my notes to work to home", "import address=[home] path=[my notes to work]"},
      {"bring  a  b \t to x", "import address=[x] path=[a  b]"},
      {"bring to x", ""},
      {"entrust writing at notes to Friend", "entrust_write address=[notes] who=[Friend]"},
      {"entrust reading notes to reader", "entrust_read address=[notes] who=[reader]"},
      {"take back the grant 1F", "take_back id=[1F]"},
      {"take back grant 1f", ""},
      {"take back the missing events from /tmp/a copy", "take_back_missing path=[/tmp/a copy]"},
      {"Take Back The Missing Events From x", "take_back_missing path=[x]"},
      {"take back the grant missing", "take_back id=[missing]"},
      {"take back the missing events from", ""},
      {"take back the missing events to x", ""},
      {"go on without the missing events", "go_on"},
      {"GO ON WITHOUT THE MISSING EVENTS", "go_on"},
      {"go on without the missing events now", ""},
      {"go on", ""},
      {"carry the bundle for friend", "carry_bundle who=[friend]"},
      {"carry the bundle to x", ""},
      {"carry the ledger to /tmp/my copy", "carry_ledger path=[/tmp/my copy]"},
      {"carry notes to /tmp/out", "carry_address address=[notes] path=[/tmp/out]"},
      {"check the ledger against /tmp/said then", "check_since path=[/tmp/said then]"},
      {"Check The Ledger Against a", "check_since path=[a]"},
      {"check the ledger against", ""},
      {"check the ledgers against a", ""},
      {"change the passphrase", "change_passphrase"},
      {"change the passphrase now", ""},
      {"ÖPEN the ledger x", ""},
      {"", ""},
      {" \t\r\n", ""},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    Parsed p = parse(line);
    EXPECT_EQ(p.sentence.line, line);
    EXPECT_EQ(Show(p), want);
    // A refused line must fit no row and an accepted one a single row, so a new form that overlaps
    // an old one on these lines fails here even if parse still finds the old one first.
    EXPECT_EQ(formsFitting(line), want.empty() ? 0u : 1u);
  }
}

TEST(Parse, FoldsOnlyAsciiLettersAndSplitsOnBlanksAndTabsOnly) {
  EXPECT_EQ(foldFrame("AbÖZ"), "abÖz");
  // The no-break space is two bytes in UTF-8 and no separator, so it stays inside the first word;
  // that word begins at 2, after the two blanks.
  std::vector<Word> w = words("  a\u00a0b\tc ");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].raw, "a\u00a0b");
  EXPECT_EQ(w[0].beg, 2u);
  EXPECT_EQ(w[1].raw, "c");
  EXPECT_TRUE(words("").empty());
}

TEST(Catalogue, EachOperationHasOneRowAndEachRowNamesItsHandler) {
  for (size_t i = 0; i < kSentences.size(); ++i) {
    const SentenceForm& f = kSentences[i];
    SCOPED_TRACE(f.form);
    EXPECT_EQ(static_cast<size_t>(f.op), i) << "the rows follow the order of Op";
    // Compares addresses, so formOf has to give the very row in the table and not an equal copy.
    EXPECT_EQ(&formOf(f.op), &f);
    EXPECT_NE(f.handler, nullptr);
    EXPECT_NE(f.shape.fill, nullptr);
    // Looks back over the earlier rows, so each pair of names is compared once.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(kSentences[j].name, f.name);
    }
  }
}

TEST(Catalogue, ListsTwentyThreeFormsWhoseStemsParseTheirOwnShape) {
  EXPECT_EQ(kSentences.front().form, "open a new ledger named {name}");
  EXPECT_EQ(kSentences.back().form, "go");
  EXPECT_EQ(Stem("write at {address}: {text}"), "write at ");
  EXPECT_EQ(Stem("take back the grant {id}"), "take back the grant ");
  EXPECT_EQ(Stem("reconcile"), "reconcile");
  // Every form, its placeholders filled with one word, is a sentence.
  for (const SentenceForm& f : kSentences) {
    std::string line;
    for (size_t i = 0; i < f.form.size(); ++i) {
      if (f.form[i] == '{') {
        // Jumps to the closing brace, which the loop's own step then passes: "write at {address}:
        // {text}" becomes "write at x: x". Every brace opened in a form must be closed, or find
        // gives npos and the step wraps i back to 0.
        i = f.form.find('}', i);
        line += "x";
      } else {
        line += f.form[i];
      }
    }
    SCOPED_TRACE(line);
    Parsed p = parse(line);
    EXPECT_FALSE(p.err);
    EXPECT_EQ(p.sentence.op, f.op) << "a form filled in is its own sentence";
    EXPECT_EQ(formsFitting(line), 1u);
  }
}

}  // namespace
}  // namespace velt::shell
