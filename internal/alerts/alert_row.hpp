#pragma once
// An alert and its stored row, each way. Times come out in UTC.

#include "internal/alerts/alert.hpp"
#include "internal/store/store.hpp"

namespace corvane::alerts {

// A row whose kind or severity the hub does not know (written by a newer
// version) reads as camera_offline / warning.
Alert AlertOf(const store::AlertRow& row);
store::AlertRow RowOf(const Alert& alert);

}  // namespace corvane::alerts
