// The panels the layouts are made of. Each is a pure function of the model,
// the screen state and a size: n lines tall or a cells wide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/model.h"
#include "tui/text.h"
#include "tui/ui.h"

namespace velt::tui {

using shell::Model;

// Boxes and rows.
Rows frame(std::string_view title, Role role, Rows content, int a);
Rows beside(Rows left, int left_width, Rows right, int right_width, int gap);

// The head of the screen.
Line tabs(const Ui& ui);
Line tally(const Model& m);
Line shortTally(const Model& m);
Rows header(const Model& m, const Ui& ui, int a);

// A label in 11 dim cells and its value.
Line field(std::string_view label, std::string_view value, Role role);

// The main panel's bodies, each fitted to n lines (standingBody keeps its
// last line when it must be cut).
Rows noLedger(int n);
// The ledger from `older` events below the newest (held so that a page
// ends at the genesis at most).
Rows ledgerBody(const Model& m, size_t older, int n);
// The events the ledger body of n lines shows at once.
size_t ledgerShown(const Model& m, int n);
// `older` held within the ledger: the last page ends at the genesis.
size_t ledgerOlder(const Model& m, size_t older, int n);
Rows sentenceBody(const Model& m, int n);
Rows narrowSentenceBody(const Model& m, int n);
Rows authorityBody(const Model& m, int n);
Rows standingBody(const Model& m, int n);
// The standing panel's lines when nothing is cut, and those lines fitted to
// n as standingBody fits them.
Rows standingLines(const Model& m);
Rows standingBody(Rows lines, int n);
Rows menuBody(const Ui& ui, int n);
Rows mainBody(const Model& m, const Ui& ui, int n);

// The catalogue entries whose form and gloss hold the query, in order.
std::vector<size_t> matching(std::string_view query);
// The highlighted match: pick held within the matches.
size_t highlighted(const Ui& ui, size_t matches);

// The foot of the screen.
Rows replyBody(const Ui& ui, int m);
Line promptLine(const Ui& ui, int a);
Line hints(const Ui& ui, int a);

// "SENTENCES · 8 VERBS" with the menu open, else the view's name.
std::string mainTitle(const Ui& ui);

}  // namespace velt::tui
