#pragma once
// A recording command's life as the hub follows it: sent once the broker
// has confirmed it, then confirmed by the camera's first status report
// that shows the state it asked for, or unconfirmed when none does in time;
// refused when the broker did not take it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/json/writer.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::rig {

// What a command asks of a camera.
enum class Word { kStart, kStop };

// "start" or "stop", as the JSON answers name it.
std::string_view WordName(Word word);
// The command message's word: "start_recording" or "stop_recording".
std::string_view CommandText(Word word);
// The word of a command message's word; empty for any other text.
std::optional<Word> WordOfCommand(std::string_view command);
// The recording state that confirms the word: true for a start.
inline bool Confirms(Word word, bool recording) { return recording == (word == Word::kStart); }

enum class Progress { kSent, kConfirmed, kUnconfirmed, kRefused };

// "sent", "confirmed", "unconfirmed", "refused".
std::string_view ProgressName(Progress progress);
// The progress a name stands for; empty for any other text.
std::optional<Progress> ParseProgress(std::string_view name);

struct CommandState {
  Word word = Word::kStart;
  Progress state = Progress::kSent;
  // When the broker confirmed it (sent and what followed) or refused it
  // (hub clock). While the broker has not answered yet: when it was handed
  // over, with state kSent.
  timefmt::Time sent_at;
  // When the confirming report came; set with state kConfirmed only.
  std::optional<timefmt::Time> confirmed_at;
  // confirmed_at - sent_at, to the millisecond; kConfirmed only.
  std::optional<std::chrono::milliseconds> latency;

  bool Settled() const { return state != Progress::kSent; }
};

// {"word":"start","state":"confirmed","sent_at":"<RFC 3339>",
//  "confirmed_at":"<RFC 3339>"|null,"latency_ms":12|null}
void WriteJSON(json::Writer& w, const CommandState& c);
// The same members after the ones already written (for the events, which
// put "camera_id" first), without the braces.
void WriteMembers(json::Writer& w, const CommandState& c);
// A take camera's command: the object above without "word".
void WriteTakeCommandJSON(json::Writer& w, const CommandState& c);

// The payload of "command_confirmed" and "command_unconfirmed": the
// camera's id, then the command's members.
struct CommandEvent {
  std::string camera_id;
  CommandState command;
};
void WriteJSON(json::Writer& w, const CommandEvent& e);

inline constexpr std::string_view kEventCommandConfirmed = "command_confirmed";
inline constexpr std::string_view kEventCommandUnconfirmed = "command_unconfirmed";

}  // namespace corvane::rig
