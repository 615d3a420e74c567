// Texts as the desktop's lists compare and search them, for dialogs that order or filter what they show.
#pragma once

#include <string>
#include <string_view>

namespace kt4::ui {

// Orders two UTF-8 texts as a person reads a sorted list: in the user's language, letter case aside, and
// runs of digits by their value ("hala-2" before "hala-10"). Negative, 0 or positive.
int CompareTexts(std::string_view a, std::string_view b);

// The text with letter case folded away, so that a search for one folded text in another ignores case
// ("HALA" finds "hala", "Łódź" finds "łódź").
std::string FoldCase(std::string_view text);

}  // namespace kt4::ui
