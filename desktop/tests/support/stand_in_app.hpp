// A started application whose service is a stand-in shared by the whole suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "orvane/stand_in/service.hpp"
#include "support/test_app.hpp"

namespace orvane::testing {

// A token as `service` issues it: bound to its origin.
inline platform::Credential issued_by(const stand_in::Service& service, std::string token) {
  return {.secret = std::move(token), .origin = api::service_origin(service.base_url())};
}

// Each test starts with no accepted token and no configured failure; what the stand-in keeps
// beyond that (its dictionary, its request record) carries over from test to test.
class StandInApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = std::make_unique<stand_in::Service>();
    ASSERT_TRUE(service->start());
  }
  static void TearDownTestSuite() { service.reset(); }

  void SetUp() override {
    ASSERT_TRUE(service->configure({{"failures", nullptr}, {"tokens", nlohmann::json::array()}}));
    test.start();
    set_base(service->base_url());
    test.fakes.log.clear();
    requests_before = service->requests().size();
  }

  state::AppState& state() { return test.app.state(); }
  void set_base(const std::string& base) {
    state().current_settings.with([&](Settings& s) { s.api_base_url = base; });
  }
  static platform::Credential issued(std::string token) {
    return issued_by(*service, std::move(token));
  }
  // Signed in with a token the stand-in accepts.
  void sign_in_as(const std::string& token) {
    ASSERT_TRUE(service->configure({{"tokens", {token}}}));
    state().token.set(issued(token));
    test.fakes.credential_store->secrets[{"io.orvane.desktop", "api-token"}] = issued(token);
  }
  std::optional<platform::Credential> stored_token() const {
    const auto& secrets = test.fakes.credential_store->secrets;
    const auto found = secrets.find({"io.orvane.desktop", "api-token"});
    if (found == secrets.end()) return std::nullopt;
    return found->second;
  }
  // What the stand-in received since the test began.
  std::vector<stand_in::ReceivedRequest> requests() const {
    auto all = service->requests();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(requests_before));
    return all;
  }
  std::vector<Emitted> emitted() const { return test.fakes.page_host->emitted(); }

  inline static std::unique_ptr<stand_in::Service> service;
  TestApp test;
  std::size_t requests_before = 0;
};

inline const Emitted ACCOUNT_CHANGED{"settings", "account://changed", "null"};

}  // namespace orvane::testing
