// Checks a shown widget tree the way a user would see it: every visible label, button and check
// box shows its whole text (a wrapping label: its height for its width), no two visible leaf
// widgets overlap, and nothing lies outside its window (inside a scroll area: what its viewport
// shows). A widget whose design is one line cut short carries the property "quorvi.truncates" and
// is not held to its text.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace quorvi::app::testing {

// One line per fault, naming the widget by its object name (or class) and its text.
std::vector<std::string> auditLayout(const QWidget& window);
// A scroll area that never scrolls sideways cuts for good what is wider than its viewport: one line
// per such area.
std::vector<std::string> auditScrollWidths(const QWidget& window);
// Every visible control a user can reach (a button, a line edit) is named, by its text or its
// accessible name: one line per control with neither.
std::vector<std::string> unnamedControls(const QWidget& window);

}  // namespace quorvi::app::testing
