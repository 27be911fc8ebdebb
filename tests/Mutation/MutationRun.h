#pragma once

#include "Mutator.h"

#include "SharedModels/SarnoltError.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>

namespace veltrane::test {

// What the mutations of one run came to.
struct MutationTally {
    int parsed = 0;
    int refused = 0;
};

enum class Verdict { parsed, refused };

// Feeds `count` seeded mutations of the samples, taken in turn, to `parse`,
// which returns its verdict; a SarnoltError it throws is a refusal as well.
// Any other exception, a time-out of a coroutine among them, is a fault:
// the test fails with the input that caused it, and the run stops there (as
// it does at the first failed expectation inside `parse`).
template <typename Parse>
MutationTally feedMutations(std::uint32_t seed, const QList<Sample>& samples, int count, Parse&& parse) {
    Mutator mutator(seed);
    MutationTally tally;
    for (int i = 0; i < count; ++i) {
        const QByteArray input = mutator.mutate(samples[i % samples.size()]);
        const QString described = describeInput(i, input);
        SCOPED_TRACE(described.toStdString());
        try {
            if (parse(input) == Verdict::parsed) ++tally.parsed;
            else ++tally.refused;
        } catch (const SarnoltError&) {
            ++tally.refused;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not the library's error: " << error.what();
        } catch (...) {
            ADD_FAILURE() << "an exception of an unknown type";
        }
        if (::testing::Test::HasFailure()) break;
    }
    return tally;
}

} // namespace veltrane::test
