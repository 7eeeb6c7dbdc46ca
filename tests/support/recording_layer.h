#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/net/nw_application_stack.h"
#include "tests/port/message_loop_support.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

namespace test_support {

// Class ids under which tests push recording layers; two, so that a stack of two can be built.
inline constexpr std::uint32_t kRecordingLayerClassId = 0x7E01;
inline constexpr std::uint32_t kSecondRecordingLayerClassId = 0x7E02;

// A protocol layer that records what its connection tells it and answers as the test sets it up. Register
// it with RegisterRecordingLayers, push it by class id, then reach it with FromHolder(FindLayer(...)) and
// set its name, log and answers before the connection does anything.
//
// Each step goes to `steps` as "<name>:<step>": "connected", "host-unreachable", "event <code>",
// "receive <length>" (the bytes offered; recorded after the layer took its share), "close". The layer's own
// notifications run on the thread that drives the connection (the library thread); the test reads from its
// own thread.
class RecordingLayer : public tzCObject<nwCApplicationStack> {
public:
    RecordingLayer() { RegisterHandlers(); }
    ~RecordingLayer() override {
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }

    static RecordingLayer* FromHolder(tzIUnknown* layer) { return static_cast<RecordingLayer*>(layer); }

    tzResult QueryInterface(std::uint32_t interfaceId, void** out) override {
        return QueryNetStack(interfaceId, out);
    }

    bool OnConnected() override;
    bool OnHostUnreach() override;
    bool OnEvent(std::uint32_t event, std::uint32_t reserved) override;
    std::int32_t OnReceive(const std::uint8_t* data, std::uint32_t length) override;
    void OnClose() override;

    // The bytes consumed so far, in order, and how many they are.
    std::string Consumed() const;
    std::size_t ConsumedSize() const { return consumedSize_; }

    // ---- Set up by the test ----

    std::string name = "layer";
    Log<std::string>* steps = nullptr;
    bool connectedAnswer = true; // OnConnected and OnHostUnreach
    bool eventAnswer = true;     // OnEvent
    // At most this many bytes are consumed per delivery; while held, none.
    std::atomic<std::uint32_t> consumeAtMost{std::numeric_limits<std::uint32_t>::max()};
    std::atomic<bool> held{false};
    // When set, OnReceive answers this instead of consuming.
    std::atomic<std::int32_t> forcedAnswer{0};
    std::atomic<bool> forceAnswer{false};
    // Runs inside each step, after it was recorded.
    std::function<void(const std::string& step)> onStep;
    // Set when the layer is destroyed.
    std::atomic<bool>* destroyed = nullptr;

protected:
    void RegisterHandlers() override {}

private:
    void Record(const std::string& step);

    mutable std::mutex mutex_;
    std::string consumed_;
    std::atomic<std::size_t> consumedSize_{0};
};

// Binds the two recording-layer class ids (harmless to call again).
void RegisterRecordingLayers();

} // namespace test_support
