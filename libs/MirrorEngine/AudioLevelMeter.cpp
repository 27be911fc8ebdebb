/*
 * Turns a stream of interleaved samples into a loudness level from 0 to 1 and reports it to a
 * callback on the receiver's thread. add accumulates squares under the State mutex and, once
 * enough samples are in, computes an RMS and publishes it; finish publishes silence. State is
 * shared so that posted calls can reach it through a weak pointer. At most one report is queued at
 * a time, and it carries the latest level when it runs.
 */
#include "MirrorEngine/AudioLevelMeter.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace veltrane {

struct AudioLevelMeter::State {
    std::mutex mutex;
    // Cleared, under the lock, when the receiver goes: nothing is posted to
    // it after that, and what was posted before goes with it.
    QObject* receiver = nullptr;
    QMetaObject::Connection receiverGone;
    std::function<void(float)> onLevel;
    qint64 samplesPerReport = 0;
    double sumOfSquares = 0;
    qint64 samples = 0;
    float latest = 0;
    bool posted = false;

    // With the lock held.
    void publish(const std::shared_ptr<State>& self, float level) {
        latest = level;
        // While a report is queued, only latest is updated, so a slow receiver sees the newest
        // level rather than a backlog.
        if (posted || !receiver) return;
        posted = true;
        std::weak_ptr<State> weak = self;
        QMetaObject::invokeMethod(
            receiver,
            [weak] {
                // Once the meter is destroyed only weak pointers remain, so the call ends here.
                const auto state = weak.lock();
                if (!state) return;
                std::function<void(float)> callback;
                float level = 0;
                {
                    std::lock_guard lock(state->mutex);
                    state->posted = false;
                    level = state->latest;
                    callback = state->onLevel;
                }
                // The callback runs outside the lock, so it may call add or finish on this meter
                // without blocking on the same mutex.
                if (callback) callback(level);
            },
            Qt::QueuedConnection);
    }
};

AudioLevelMeter::AudioLevelMeter(QObject* receiver, std::function<void(float level)> onLevel, int framesPerReport)
    : state_(std::make_shared<State>()) {
    state_->receiver = receiver;
    state_->onLevel = std::move(onLevel);
    // Samples are counted two per frame, so 1024 frames give 2048 samples; a count below 1 is
    // treated as 1.
    state_->samplesPerReport = 2 * qint64(std::max(framesPerReport, 1));
    if (receiver) {
        std::weak_ptr<State> weak = state_;
        state_->receiverGone = QObject::connect(
            receiver, &QObject::destroyed,
            [weak] {
                if (const auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->receiver = nullptr;
                }
            });
    }
}

AudioLevelMeter::~AudioLevelMeter() {
    // Taken under the lock, so an add running alongside sees either the old receiver or none.
    std::lock_guard lock(state_->mutex);
    QObject::disconnect(state_->receiverGone);
    state_->receiver = nullptr;
}

void AudioLevelMeter::add(const std::vector<float>& interleaved) {
    if (interleaved.empty()) return;
    double sum = 0;
    // The squares are summed before the lock is taken, so the lock covers only the running totals.
    for (const float s : interleaved) sum += double(s) * s;
    std::lock_guard lock(state_->mutex);
    state_->sumOfSquares += sum;
    state_->samples += qint64(interleaved.size());
    if (state_->samples < state_->samplesPerReport) return;
    // Covers every sample gathered since the last report, which may exceed samplesPerReport by
    // part of a buffer.
    const double rms = std::sqrt(state_->sumOfSquares / double(state_->samples));
    state_->sumOfSquares = 0;
    state_->samples = 0;
    // A stretch with a sample that is not a number has no level.
    if (std::isnan(rms)) return;
    state_->publish(state_, levelOfRms(rms));
}

float AudioLevelMeter::levelOfRms(double rms) {
    // Scaled and capped: an RMS of 0.1 gives 0.35, and 0.3 gives 1.0.
    return static_cast<float>(std::min(1.0, rms * 3.5));
}

void AudioLevelMeter::finish() {
    std::lock_guard lock(state_->mutex);
    // A partial stretch is dropped rather than reported.
    state_->sumOfSquares = 0;
    state_->samples = 0;
    state_->publish(state_, 0.0f);
}

} // namespace veltrane
