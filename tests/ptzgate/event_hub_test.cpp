// The events as the WebSocket clients get them: every frame in order, rendered once for all, of
// each camera's state only the newest not yet taken, and a client too far behind told to go.
#include "ptzgate/event_hub.h"

#include <boost/json.hpp>

#include "service_fixture.h"

namespace service_testing {
namespace {

namespace json = boost::json;

struct Client : ptzgate::EventHub::Client {
  int ready = 0;
  int behind = 0;
  void eventsReady() override { ++ready; }
  void fellBehind() override { ++behind; }
};

TEST_F(ServiceTest, EachClientGetsEveryFrameAndTheNewestStateOfEachCamera) {
  startService([](ptzgate::Config& c) { c.holdMs = 20000; });
  ptzgate::EventHub hub(io_, *service_, 4096);
  Client a, b;
  hub.join(&a);
  hub.join(&b);
  // Many changes of camera 1 and one of camera 2 before anyone takes anything.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(service_
                    ->move(1, who(1),
                           ptzgate::MoveRequest{ptzgate::Axes{i % 2 ? 1 : -1, 0, 0, 0, 0}, {}, {}})
                    .ok());
  }
  ASSERT_TRUE(service_->stop(2, who(2)).ok());
  ASSERT_TRUE(runUntil([&] { return hub.waiting(&a) >= 3 && frames().size() >= 2; }));
  EXPECT_EQ(a.ready, 1);  // told once, however much came
  const std::vector<ptzgate::EventText> got = hub.take(&a);
  std::size_t frameEvents = 0, states1 = 0, states2 = 0;
  for (const auto& text : got) {
    const json::object event = json::parse(*text).as_object();
    if (event.at("type") == "frame") {
      ++frameEvents;
      EXPECT_TRUE(event.at("decoded").is_object()) << *text;
    } else if (event.at("type") == "state") {
      (event.at("camera").at("id") == 1 ? states1 : states2)++;
    }
  }
  EXPECT_EQ(states1, 1u);
  EXPECT_EQ(states2, 1u);
  EXPECT_GE(frameEvents, 1u);
  // The same texts for the other client: rendered once.
  const std::vector<ptzgate::EventText> same = hub.take(&b);
  ASSERT_EQ(same.size(), got.size());
  EXPECT_EQ(same.front().get(), got.front().get());
  EXPECT_EQ(hub.waiting(&a), 0u);
  hub.leave(&a);
  hub.leave(&b);
}

TEST_F(ServiceTest, AClientTooFarBehindIsToldToGo) {
  startService([](ptzgate::Config& c) { c.holdMs = 20000; });
  ptzgate::EventHub hub(io_, *service_, 3);
  Client slow;
  hub.join(&slow);
  for (uint8_t preset = 1; preset <= 5; ++preset)
    ASSERT_TRUE(service_->gotoPreset(1, who(1), preset).ok());
  ASSERT_TRUE(runUntil([&] { return slow.behind > 0; }));
  hub.leave(&slow);
  EXPECT_EQ(hub.waiting(&slow), 0u);
}

}  // namespace
}  // namespace service_testing
