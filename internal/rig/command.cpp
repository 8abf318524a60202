/*
 * Converts command words and progress values to and from their wire names and writes command
 * states as JSON. WriteMembers writes "word" and then writeTrack's state, times and latency. Both
 * WriteJSON overloads build on WriteMembers, the event form after "camera_id". The take-camera
 * form calls writeTrack alone, which leaves out "word".
 */
#include "internal/rig/command.hpp"

namespace corvane::rig {

// Any value other than kStart is named "stop".
std::string_view WordName(Word word) { return word == Word::kStart ? "start" : "stop"; }

std::string_view CommandText(Word word) {
  return word == Word::kStart ? "start_recording" : "stop_recording";
}

// Exact, case-sensitive match against the two message texts.
std::optional<Word> WordOfCommand(std::string_view command) {
  if (command == "start_recording") return Word::kStart;
  if (command == "stop_recording") return Word::kStop;
  return std::nullopt;
}

std::string_view ProgressName(Progress progress) {
  switch (progress) {
    case Progress::kSent:
      return "sent";
    case Progress::kConfirmed:
      return "confirmed";
    case Progress::kUnconfirmed:
      return "unconfirmed";
    case Progress::kRefused:
      return "refused";
  }
  // Reached only for a value outside the four enumerators.
  return "sent";
}

// Inverts ProgressName by trying each of the four values in turn.
std::optional<Progress> ParseProgress(std::string_view name) {
  for (Progress p :
       {Progress::kSent, Progress::kConfirmed, Progress::kUnconfirmed, Progress::kRefused}) {
    if (ProgressName(p) == name) return p;
  }
  return std::nullopt;
}

namespace {

// confirmed_at and latency_ms are written as null when unset, so every key is always present.
void writeTrack(json::Writer& w, const CommandState& c) {
  w.Key("state").String(ProgressName(c.state)).Key("sent_at").String(c.sent_at.RFC3339());
  w.Key("confirmed_at");
  if (c.confirmed_at) {
    w.String(c.confirmed_at->RFC3339());
  } else {
    w.Null();
  }
  w.Key("latency_ms");
  if (c.latency) {
    w.Int(c.latency->count());
  } else {
    w.Null();
  }
}

}  // namespace

void WriteMembers(json::Writer& w, const CommandState& c) {
  w.Key("word").String(WordName(c.word));
  writeTrack(w, c);
}

void WriteJSON(json::Writer& w, const CommandState& c) {
  w.BeginObject();
  WriteMembers(w, c);
  w.EndObject();
}

void WriteTakeCommandJSON(json::Writer& w, const CommandState& c) {
  w.BeginObject();
  writeTrack(w, c);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const CommandEvent& e) {
  w.BeginObject().Key("camera_id").String(e.camera_id);
  WriteMembers(w, e.command);
  w.EndObject();
}

}  // namespace corvane::rig
