#pragma once
// The steps of one database generation as they happen, for a caller that shows them (the setup
// window's status line). Reports come on the generating thread, in order; a caller that needs
// them elsewhere posts them on. The command-line builder passes none.

#include <cstdint>
#include <functional>
#include <string>

namespace kivanto {

struct GenerationStep {
  enum class Kind {
    holidays,    // the holiday calendar is being fetched (or read from its stored copy)
    feeds,       // routes that follow a catalogue dataset or a repository feed are looked up
    route,       // route `route_index` of `route_count` is being fetched
    writing,     // every route is in; the database is being made and written
    retry_wait,  // a request failed and is tried again as attempt `attempt` of `max_attempts`
    route_done,  // route `route_index` was fetched; its timetable is valid until `validity_end`
  };
  Kind kind = Kind::holidays;
  // route: 1-based position in the configuration and the number of routes; the route's names.
  int route_index = 0;
  int route_count = 0;
  std::string operator_name;
  std::string line;
  std::string station;
  std::string direction;
  // retry_wait: the attempt that follows the wait, the attempts allowed, the wait in seconds.
  int attempt = 0;
  int max_attempts = 0;
  double wait_seconds = 0;
  // route_done: the last date (YYYYMMDD) the route's own data covers, 0 for no end of its own.
  std::int64_t validity_end = 0;
};

using GenerationProgress = std::function<void(const GenerationStep&)>;

// A step of `kind` without further members.
inline GenerationStep step_of(GenerationStep::Kind kind) {
  GenerationStep step;
  step.kind = kind;
  return step;
}

// Reports `step` when there is someone to tell.
inline void report_step(const GenerationProgress* progress, const GenerationStep& step) {
  if (progress != nullptr && *progress) (*progress)(step);
}

}  // namespace kivanto
