/*
 * Tests witnesses, the two event builders and Ritual, the last against a real in-memory ledger.
 * Line is the Keeper: it signs each event with one root key and chains it to the event before, so
 * ledger order is the order of the calls. Its Raw method skips the receipt builders, which lets a
 * test store payloads that they would not write. The Ritual tests run as one story, where each
 * step relies on what the earlier ones recorded.
 */
#include "receipt/receipt.h"

#include <gtest/gtest.h>

#include "canon/canon.h"
#include "ledger/ledger.h"
#include "ledger/ledger_test_util.h"

namespace velt::receipt {
namespace {

using ledger::testing::Key;
using ledger::testing::NewKey;

// The values follow the order of declaration: origin, authority, audience, receipt, state,
// way_back. Receipt is blank, as in an intent; tests that call CloseWith directly must fill it in.
Witness Five() { return Witness{"the shop", "grant 1", "alice", "", "sent", "refund"}; }

// A keeper over one in-memory ledger, signing with its root key on one line.
class Line : public Keeper {
 public:
  // The genesis event is signed with root_, so root_ has to stay declared before genesis_: members
  // are initialised in the order of declaration.
  Line() : genesis_(ledger::testing::Genesis(root_)) {
    led_.emplace(ledger::Ledger::New(genesis_.raw).value());
    head_ = genesis_.id;
  }
  base::Error Each(
      const std::function<bool(const frame::ID&, const event::Event&)>& visit) override {
    // Events of any verb are passed on, which Keeper allows; Concerns drops those that are not
    // receipts.
    for (const frame::ID& id : led_->Order()) {
      if (!visit(id, led_->Body(id)->event)) {
        break;
      }
    }
    return {};
  }
  base::Result<std::optional<event::Event>> Find(const frame::ID& id) override {
    base::Result<event::Signed> s = led_->Body(id);
    // Holding the event is not enough, as it must also be accepted. Otherwise the answer is an
    // empty optional and not an error, which Ritual::Close turns into kIntentUnknown.
    if (!s.ok() || led_->StateOf(id) != ledger::State::kAccepted) {
      return std::optional<event::Event>();
    }
    return std::optional<event::Event>(std::move(s->event));
  }
  // Puts the current head first and the event's own parents after it. Closing the first of three
  // intents gives the parents {third, first}: the chain stays on one line, and the answered intent
  // is still among the parents, where answers looks for it.
  base::Result<frame::ID> Record(event::Event e) override {
    std::vector<frame::ID> parents{head_};
    for (const frame::ID& p : e.parents) {
      // When the answered intent is itself the head, it is already in the list and must not be
      // added twice.
      if (p != head_) {
        parents.push_back(p);
      }
    }
    e.parents = parents;
    e.carrier = genesis_.id;
    event::Signed s = ledger::testing::Sign(std::move(e), root_);
    ledger::Ledger::Added added = led_->Add(s.raw);
    if (added.err || added.state != ledger::State::kAccepted) {
      return base::Errorf("not accepted: {}", added.err.Message());
    }
    // The head moves only once the ledger has accepted the event, so a refused one never becomes a
    // parent.
    head_ = s.id;
    return s.id;
  }
  // Records a raw event at `address` with `verb` and `payload`.
  frame::ID Raw(const std::string& address, const std::string& verb, const std::string& payload,
                std::vector<frame::ID> parents = {}) {
    event::Event e;
    e.address = address;
    e.verb = verb;
    e.payload = base::ToBytes(payload);
    e.parents = std::move(parents);
    return Record(std::move(e)).value();
  }
  event::Event Get(const frame::ID& id) { return led_->Body(id)->event; }

 private:
  Key root_ = NewKey();
  event::Signed genesis_;
  std::optional<ledger::Ledger> led_;
  frame::ID head_;
};

TEST(Witness, NamesTheBlankOnesInOrder) {
  Witness w = Five();
  w.audience = "  ";
  w.state = "";
  EXPECT_EQ(w.MissingForIntent(), (std::vector<std::string>{"audience", "state"}));
  // "receipt" lands between the other two, which shows that the longer list is sorted and not just
  // extended.
  EXPECT_EQ(w.Missing(), (std::vector<std::string>{"audience", "receipt", "state"}));
  EXPECT_EQ(Witness{}.MissingForIntent(),
            (std::vector<std::string>{"audience", "authority", "origin", "state", "wayBack"}));
}

TEST(Receipt, AnIntentShowsFiveWitnessesAndIsWrittenCanonically) {
  event::Event e = OpenIntent("shop", Intent{"", "send the parcel", Five()}).value();
  EXPECT_EQ(e.verb, "intent");
  EXPECT_EQ(base::AsText(e.payload),
            "{\"doing\":\"send the parcel\",\"type\":\"velt.receipt.intent.v1\",\"witness\":{"
            "\"audience\":\"alice\",\"authority\":\"grant 1\",\"origin\":\"the shop\","
            "\"receipt\":\"\",\"state\":\"sent\",\"wayBack\":\"refund\"}}");
  EXPECT_EQ(Concerns(e, "shop"), "intent");
  EXPECT_EQ(Concerns(e, ""), "intent");
  // "sho" is a prefix of "shop", but the next character is 'p' and not a slash.
  EXPECT_EQ(Concerns(e, "sho"), std::nullopt);
  Witness w = Five();
  w.audience = " ";
  w.state = "";
  base::Error err = OpenIntent("shop", Intent{"", "x", w}).error();
  // The text of the error speaks of six witnesses even for an intent; the names after it come from
  // the five that an intent is checked for.
  EXPECT_EQ(err.Message(), "receipt: an effect must show all six witnesses: audience, state");
}

TEST(Receipt, AnOutcomeNamesItsIntentAsParentAndWitness) {
  frame::ID intent = frame::Hash(base::AsBytes("an intent"));
  Witness w = Five();
  w.receipt = intent.String();
  event::Event e = CloseWith("shop", intent, Result{"", "done", "sent", w, "h1"}).value();
  EXPECT_EQ(e.parents, std::vector{intent});
  // The handle comes first in the payload because "once" sorts before "outcome".
  EXPECT_TRUE(base::AsText(e.payload).starts_with("{\"once\":\"h1\",\"outcome\":\"done\""));
  EXPECT_EQ(answers(e), intent);
  // Each case satisfies the checks that come before the one it is meant for, so the message shows
  // which check refused it.
  struct Case {
    std::string what;
    frame::ID intent;
    Result result;
    std::string message;
  } cases[] = {
      {"outcome word", intent, Result{"", "success", "", w, ""},
       "receipt: not a receipt event: outcome \"success\""},
      {"no intent", frame::ID(), Result{"", "unknown", "", w, ""},
       "receipt: a result must name the intent it answers"},
      {"witness missing", intent, Result{"", "failed", "", Witness{}, ""},
       "receipt: an effect must show all six witnesses: audience, authority, origin, receipt, "
       "state, wayBack"},
      {"witness names another", intent, Result{"", "failed", "", Five(), ""}, ""},
  };
  // Five() leaves the receipt blank, which would be refused earlier as a missing witness.
  // Sixty-four letters pass that check and differ from the intent, so the comparison of the two is
  // reached.
  cases[3].result.witness.receipt = std::string(64, 'a');
  cases[3].message = "receipt: a result must name the intent it answers: witness names \"" +
                     std::string(64, 'a') + "\", parent is " + intent.String();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CloseWith("shop", c.intent, c.result).error().Message(), c.message);
  }
  // An outcome whose witness names an intent that is not its parent answers nothing.
  e.parents = {frame::Hash(base::AsBytes("another"))};
  EXPECT_EQ(answers(e), std::nullopt);
}

TEST(Ritual, OpensClosesAndListsWhatIsStillOpen) {
  Line line;
  Ritual shop("shop", line);
  frame::ID first = shop.Open(Intent{"", "", Five()}).value();
  frame::ID second = shop.Open(Intent{"", "two", Five()}).value();
  Ritual elsewhere("post", line);
  frame::ID other = elsewhere.Open(Intent{"", "three", Five()}).value();
  EXPECT_EQ(shop.Unanswered().value(), (std::vector{first, second}));
  Ritual all("", line);
  // An empty address takes in the intents of both rituals, still in ledger order.
  EXPECT_EQ(all.Unanswered().value(), (std::vector{first, second, other}));

  Result done{"", "done", "sent", Five(), "once-1"};
  // Close replaces this text with the identifier of the intent; CloseWith on its own would refuse
  // it.
  done.witness.receipt = "whatever the caller said";
  frame::ID closed = shop.Close(first, done).value();
  EXPECT_EQ(shop.Unanswered().value(), std::vector{second});
  EXPECT_EQ(answers(line.Get(closed)), first);
  EXPECT_EQ(shop.Closed("once-1").value(), closed);

  // The handle is refused before anything is recorded, so the second intent is still open for the
  // calls below.
  base::Error used = shop.Close(second, done).error();
  EXPECT_TRUE(base::Is(used, kHandleUsed));
  EXPECT_EQ(used.Message(),
            "receipt: that handle already closed a receipt: " + closed.String() + " did");
  // Without a handle, an intent may be closed twice.
  Result plain{"", "unknown", "", Five(), ""};
  EXPECT_TRUE(shop.Close(second, plain).ok());
  EXPECT_TRUE(shop.Close(second, plain).ok());
  EXPECT_TRUE(shop.Unanswered().value().empty());

  // Only a recorded intent at this address can be closed.
  for (const frame::ID& id : {closed, other, frame::Hash(base::AsBytes("nothing"))}) {
    base::Error unknown = shop.Close(id, plain).error();
    EXPECT_EQ(unknown.Message(), "receipt: the intent is not recorded: " + id.String());
  }
}

TEST(Ritual, PayloadsThatAreNotCanonicalCountForNothing) {
  Line line;
  Ritual shop("shop", line);
  frame::ID intent = shop.Open(Intent{"", "x", Five()}).value();
  Witness w = Five();
  w.receipt = intent.String();
  // The type is set by hand because only CloseWith fills it in, and this payload does not go
  // through it.
  std::string canonical =
      canon::Marshal(Result{std::string(kResultType), "done", "", w, "h"}).value();
  // The same result with a space: it has the type, but Strict refuses it.
  std::string spaced = canonical;
  // The space goes in after the opening brace, so the JSON keeps its meaning and only its bytes
  // differ.
  spaced.insert(1, " ");
  line.Raw("shop", "outcome", spaced, {intent});
  // Both readers must ignore the event: the intent stays open and the handle "h" stays free.
  EXPECT_EQ(shop.Unanswered().value(), std::vector{intent});
  EXPECT_EQ(shop.Closed("h").value(), std::nullopt);
  // The same payload without the space closes the intent, so the space was the only thing that
  // kept it open.
  line.Raw("shop", "outcome", canonical, {intent});
  EXPECT_TRUE(shop.Unanswered().value().empty());
}

}  // namespace
}  // namespace velt::receipt
