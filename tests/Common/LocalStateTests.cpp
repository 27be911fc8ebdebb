/*
 * Checks LocalState, whose value lives in a StateBox made once from the initial value. Every write
 * emits objectWillChange before the value changes and valueChanged after, even for an equal value,
 * and a Binding from projectedValue() reads and writes that same box, reading 0 and writing
 * nothing once its state is gone.
 */
#include "Veltrane/Core/Common/LocalState.h"

#include <QLineEdit>

#include <gtest/gtest.h>

using namespace veltrane;

TEST(LocalState, TheBoxIsMadeOnceFromTheInitialValueAndKeepsItsValue) {
    LocalState<QString> text(QStringLiteral("draft"));
    // The box's address is kept to show that a write does not replace the box.
    StateBox<QString>* box = &text.box();
    EXPECT_EQ(text.wrappedValue(), QStringLiteral("draft"));
    text.setWrappedValue(QStringLiteral("edited"));
    EXPECT_EQ(&text.box(), box);
    EXPECT_EQ(text.wrappedValue(), QStringLiteral("edited"));
}

TEST(LocalState, EveryWriteAnnouncesItselfEvenWithAnEqualValue) {
    LocalState<bool> hovering(false);
    int willChange = 0;
    int changed = 0;
    QObject::connect(&hovering.box(), &StateBoxSignals::objectWillChange, [&] { ++willChange; });
    QObject::connect(&hovering.box(), &StateBoxSignals::valueChanged, [&] { ++changed; });
    // Before the write the observers still see the old value.
    bool seenBefore = true;
    // Connected after the counters, this lambda reads the value while objectWillChange runs and
    // sees the old false.
    QObject::connect(&hovering.box(), &StateBoxSignals::objectWillChange,
                     [&] { seenBefore = hovering.wrappedValue(); });
    hovering.setWrappedValue(true);
    EXPECT_FALSE(seenBefore);
    // Writing true again still counts, so each counter reaches 2.
    hovering.setWrappedValue(true);
    EXPECT_EQ(willChange, 2);
    EXPECT_EQ(changed, 2);
    // An in-place change writes back once.
    hovering.modify([](bool& value) { value = !value; });
    EXPECT_EQ(willChange, 3);
    EXPECT_FALSE(hovering.wrappedValue());
}

TEST(LocalState, ABindingKeepsATextFieldAndTheValueTogether) {
    LocalState<QString> query{QString()};
    auto binding = query.projectedValue();
    QLineEdit field;
    QObject::connect(&field, &QLineEdit::textEdited, [binding](const QString& text) { binding.set(text); });
    // setText is skipped when the field already shows the value, as when the value came from the
    // field itself.
    QObject::connect(&query.box(), &StateBoxSignals::valueChanged, &field, [&field, binding] {
        if (field.text() != binding.get()) field.setText(binding.get());
    });

    query.setWrappedValue(QStringLiteral("galaxy"));
    EXPECT_EQ(field.text(), QStringLiteral("galaxy"));
    field.setText(QStringLiteral("pixel"));
    // setText does not emit textEdited, so the test emits it to stand for typing.
    emit field.textEdited(field.text());
    EXPECT_EQ(query.wrappedValue(), QStringLiteral("pixel"));
    EXPECT_EQ(binding.get(), QStringLiteral("pixel"));
}

TEST(LocalState, ABindingOutlivingItsStateReadsTheDefaultAndWritesNothing) {
    // Default-constructed, then given a state that dies at the closing brace.
    LocalState<int>::Binding binding;
    {
        LocalState<int> count(5);
        binding = count.projectedValue();
        binding.set(7);
        EXPECT_EQ(count.wrappedValue(), 7);
    }
    // With the state gone, get gives int's default 0 and set changes nothing.
    EXPECT_EQ(binding.get(), 0);
    binding.set(9);
    EXPECT_EQ(binding.get(), 0);
}
