// Where the simulator's warnings go. Without a sink nothing is built: the
// message is a callable that runs only when someone listens.
#pragma once

#include "sim/trace.hpp"

#include <string>
#include <utility>

namespace sim::detail {

class Reporter {
public:
  void setSink(TraceSink *sink) { sink_ = sink; }
  TraceSink *sink() const { return sink_; }
  bool listening() const { return sink_ != nullptr; }

  template <class MakeMessage> void warn(WarningCode code, MakeMessage &&makeMessage) {
    if (sink_ == nullptr) return;
    TraceEvent event;
    event.kind = EventKind::Warning;
    event.warning = code;
    event.message = std::forward<MakeMessage>(makeMessage)();
    sink_->onEvent(event);
  }

  void emit(const TraceEvent &event) {
    if (sink_ != nullptr) sink_->onEvent(event);
  }

private:
  TraceSink *sink_ = nullptr;
};

// "0x1f", for messages.
std::string Hex(std::uint64_t value);

} // namespace sim::detail
