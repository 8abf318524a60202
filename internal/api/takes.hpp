#pragma once
// Takes and readiness (rig::Rig):
//   GET  /readiness[?cameras=a,b]  each camera's fitness for a take
//   POST /takes                    {"name"?,"cameras"?,"force"?}: 201 with the take,
//                                  once every start command has its broker outcome
//   POST /takes/{id}/stop          200 with the take ("stopping" until every stop settles)
//   GET  /takes[?limit=&before=]   takes, newest first (limit 1..100, default 20)
//   GET  /takes/{id}               one take
//   GET  /takes/{id}.csv           one row per camera, for the edit suite
// Refusals: 409 {"error":"cameras not ready","code":409,"readiness":{...}},
// 409 {"error":"a take is running","code":409,"take_id":N},
// 409 {"error":"take is not running","code":409}, 404 for an unknown take or
// camera, 502 with "X-Error-Kind: broker_not_connected" while the hub is not
// connected to its broker (nothing is sent then).

#include <string>
#include <string_view>

#include "internal/httpd/http.hpp"
#include "internal/rig/take_view.hpp"

namespace corvane::rig {
class Rig;
}

namespace corvane::api {

// The CSV of a take, ending each line in CRLF: the header
//   camera_id,start_state,start_latency_ms,stop_state,recorded_sec,coverage,gaps,
//   battery_start,battery_end,video_start_sec,video_end_sec
// then one row per camera in the take's order. recorded_sec to a tenth of a
// second, coverage to four decimals, gaps counted; absent values empty.
std::string TakeCSV(const rig::TakeView& take);

// The handlers; `rig` must outlive them. StartTake and StopTake answer
// once the broker has answered every command, without a thread waiting.
httpd::Handler GetReadiness(rig::Rig& rig);
httpd::AsyncHandler StartTake(rig::Rig& rig);
httpd::AsyncHandler StopTake(rig::Rig& rig);
httpd::Handler ListTakes(rig::Rig& rig);
httpd::Handler GetTake(rig::Rig& rig);
httpd::Handler ExportTakeCSV(rig::Rig& rig);

}  // namespace corvane::api
