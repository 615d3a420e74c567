// The simulator's console answering through a scripted adapter, for tests whose responder does something
// of its own around each write (holds the writing thread, injects a fault at a chosen line, raises a
// signal): what the program wrote is typed into the console, and its answer put into the adapter's
// receive queue at once, each output after the delay the console gives it. A console that hangs up hangs
// the adapter up. (tests/usb/usb_fixture.h's SimulatedConsole does the same with the pace of a line.)
#pragma once

#include <string>

#include "platform/serial/scripted_backend.h"
#include "sim/console_session.h"

namespace kt4::tests {

// What the console makes of one write.
inline sim::ConsoleEffects TypeIntoConsole(sim::ConsoleSession& session,
                                           const serial::ScriptedBackend::Bytes& written) {
  sim::ConsoleEffects effects;
  session.Feed(written, effects);
  return effects;
}

// Puts the console's answer on its way to the program.
inline void DeliverAnswer(serial::ScriptedBackend& backend, const std::string& path,
                          const sim::ConsoleEffects& effects) {
  for (const sim::ConsoleOutput& output : effects.output) {
    backend.Deliver(path, output.bytes, output.delay);
  }
  if (effects.hang_up) {
    backend.HangUp(path);
  }
}

// Both, for one write.
inline void AnswerAsConsole(serial::ScriptedBackend& backend, const std::string& path,
                            sim::ConsoleSession& session, const serial::ScriptedBackend::Bytes& written) {
  DeliverAnswer(backend, path, TypeIntoConsole(session, written));
}

}  // namespace kt4::tests
