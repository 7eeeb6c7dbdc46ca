/*
 * Implements the recording layer's callbacks. Each turns what the connection told it into a step
 * string for Record and returns the answer the test configured. Record writes the step to the
 * shared log with the layer's name in front, then calls the test's hook. OnReceive also appends
 * the bytes it takes to `consumed_` under the mutex.
 */
#include "tests/support/recording_layer.h"

#include "hivemesh/transport/kernel/tz_class_factory.h"

#include <algorithm>

namespace test_support {

bool RecordingLayer::OnConnected() {
    Record("connected");
    return connectedAnswer;
}

bool RecordingLayer::OnHostUnreach() {
    Record("host-unreachable");
    return connectedAnswer;
}

// The second argument is dropped; only the event code goes into the step.
bool RecordingLayer::OnEvent(std::uint32_t event, std::uint32_t) {
    Record("event " + std::to_string(event));
    return eventAnswer;
}

std::int32_t RecordingLayer::OnReceive(const std::uint8_t* data, std::uint32_t length) {
    // Forced or held, nothing is consumed. Otherwise the layer takes the smaller of the two, so a
    // length of 10 with consumeAtMost 4 takes 4.
    const std::uint32_t taken = forceAnswer || held ? 0 : std::min(length, consumeAtMost.load());
    {
        std::lock_guard lock(mutex_);
        consumed_.append(reinterpret_cast<const char*>(data), taken);
    }
    consumedSize_ += taken;
    // Recorded once the bytes are taken, so that a step hook sees what this delivery consumed.
    Record("receive " + std::to_string(length));
    // When forcing, the forced value is returned although no bytes were taken; otherwise the count
    // taken.
    return forceAnswer ? forcedAnswer.load() : static_cast<std::int32_t>(taken);
}

void RecordingLayer::OnClose() {
    Record("close");
}

std::string RecordingLayer::Consumed() const {
    std::lock_guard lock(mutex_);
    return consumed_;
}

void RecordingLayer::Record(const std::string& step) {
    if (steps != nullptr) {
        steps->add(name + ":" + step);
    }
    // The hook runs after the log entry, so a hook that reads `steps` already finds its own step
    // there.
    if (onStep) {
        onStep(step);
    }
}

void RegisterRecordingLayers() {
    // One class serves both ids, so a stack can hold two separate instances.
    tzRegisterClass<RecordingLayer, nwCApplicationStack>(kRecordingLayerClassId);
    tzRegisterClass<RecordingLayer, nwCApplicationStack>(kSecondRecordingLayerClassId);
}

} // namespace test_support
