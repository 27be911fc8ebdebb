#pragma once

class QAbstractScrollArea;

namespace veltrane {

// A person scrolling a pane with the wheel scrolls the pane: a combo box,
// spin box or slider that the pointer passes over on the way takes the wheel
// only when it has the keyboard focus (a click or Tab gave it), so the
// language or a number does not change under a scrolling hand.
struct ScrollWheelGuard {
    // Guards every value box inside `area`, including those added later.
    static void guard(QAbstractScrollArea& area);
};

} // namespace veltrane
