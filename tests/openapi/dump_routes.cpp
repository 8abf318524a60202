// Prints every route of the hub's router, one "METHOD /pattern" a line, as
// the executable builds it (a fresh database in a temporary folder, no broker).

#include <cstdio>

#include "cmd/server/api_router.hpp"
#include "cmd/server/frontend.hpp"
#include "internal/alerts/engine.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/rig/rig.hpp"
#include "tests/support/temp_dir.hpp"

int main() {
  using namespace corvane;
  testing::TempDir dir;
  // The database file lives in the temporary folder, which goes away with dir when main returns.
  auto db = db::Open(dir.File("hub.db"));
  if (!db) {
    std::fprintf(stderr, "open database: %s\n", db.error().text().c_str());
    return 1;
  }
  auto dashboard = server::frontendHandler();
  if (!dashboard) {
    std::fprintf(stderr, "%s\n", dashboard.error().text().c_str());
    return 1;
  }
  auto hub = events::NewHub();
  // Reports an empty link and no heard cameras, so the router is built with no broker.
  struct NoBroker final : api::StateSource {
    api::LinkState Link() const override { return {}; }
    std::vector<api::HeardCamera> Heard() const override { return {}; }
  } state;
  struct NoPublisher final : api::CommandPublisher {
    // Calls done at once with an empty Status and publishes nothing.
    void PublishCommandAsync(std::string_view, std::string_view,
                             std::function<void(Status)> done) override {
      done(Status{});
    }
  } publisher;
  rig::Rig rig(**db, publisher, state, *hub, {});
  alerts::Engine alerts(**db, *hub, state, {});
  auto root = server::RootRouter(
      *hub, **db, nullptr, state,
      server::RootOptions{
          .api_key = "key", .info = {}, .scrape = {}, .rig = &rig, .alerts = &alerts},
      *std::move(dashboard));
  // Routes are printed in the order Routes() returns them.
  for (const std::string& route : root->Routes()) std::printf("%s\n", route.c_str());
  // The rig stops before the database it was built on is closed.
  rig.Stop();
  (*db)->Close();
  return 0;
}
