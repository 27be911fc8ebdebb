#pragma once

#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"

#include <QStringList>

namespace veltrane::test {

// Owner authentication as a test sets it: whether it can be asked for at all
// and what the prompt answers; it keeps how often it was checked and the
// reasons it was asked with.
class StandInOwnerAuthenticator final : public OwnerAuthenticator {
public:
    bool evaluable = true;
    Reply reply{true, std::nullopt};
    int evaluations = 0;
    QStringList reasons;

    QCoro::Task<bool> canEvaluate() override {
        ++evaluations;
        co_return evaluable;
    }
    QCoro::Task<Reply> authenticate(QString reason) override {
        reasons << reason;
        co_return reply;
    }
};

} // namespace veltrane::test
