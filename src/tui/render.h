// One complete picture of the screen, from the terminal's size, whether
// colour is wanted, the screen's state and the model. Pure: reads nothing
// else and keeps nothing.
//
// Four layouts by size: wide (W >= 96 and H >= 27) with the standing panel
// beside the main one, medium (W >= 58 and H >= 22), tiny (W < 34 or
// H < 15, four lines) and narrow otherwise. A picture is at most H - 1
// lines, each at most min(W - 1, 116) cells: the terminal's last line stays
// free, so writing the picture never scrolls it.
#pragma once

#include <string>
#include <string_view>

#include "shell/model.h"
#include "tui/text.h"
#include "tui/ui.h"

namespace velt::tui {

enum class Colour { kOff, kOn };

// The text with the escape sequence of its look, or alone without colour.
std::string paint(std::string_view text, Role role, bool bold, Colour colour);

// The lines of one picture.
Rows Lines(int width, int height, const Ui& ui, const shell::Model& m);

// The height of the main panel's body at this size (0 in the tiny layout,
// which has none).
int bodyHeight(int width, int height, const Ui& ui);

// The bytes of one picture: cursor home, every line painted and cleared to
// its end, the rest of the screen cleared.
std::string Frame(int width, int height, Colour colour, const Ui& ui, const shell::Model& m);

// The layouts, for a content width c and the terminal's height.
Rows wide(const shell::Model& m, const Ui& ui, int c, int height);
Rows medium(const shell::Model& m, const Ui& ui, int c, int height);
Rows narrow(const shell::Model& m, const Ui& ui, int c, int height);
Rows tiny(const shell::Model& m, const Ui& ui, int c);

}  // namespace velt::tui
